/*
 * Represents the account row of a Google Drive account. Its children are fixed folders: My Drive,
 * Shared with me, Starred and Trash, plus a shared-drives folder when the service reports any.
 * During a search, or while the account is unreachable, the normal children are parked in
 * cachedChildren and children holds results or a loading placeholder. While parked, inserts and
 * removals go to the parked list, and refreshChildren restores it. Typed text reaches typingSearch
 * through a debouncer, while a committed search cancels that and starts at once. Drops and uploads
 * aimed at the account row are forwarded to My Drive.
 */
#include "driveaccountelement.h"

#include "driveclient.h"
#include "drivefixedfolders.h"
#include "driveservice.h"
#include "model/delegates.h"
#include "model/loadingelement.h"
#include "transfers/transferpipeline.h"

DriveAccountElement::DriveAccountElement(const QUuid &accountId_, DriveService *service, const QString &name_)
    : DriveFileElement(accountId_, QStringLiteral("root"), name_, QStringLiteral("driveGlyph"),
                       folderMimeType)
    , debouncedSearch(0.4, [this](const QString &text) { typingSearch(text); })
{
    // The account row itself cannot be downloaded.
    isDownloadable = false;
    driveService = service;
    if (service)
        googleDriveService = service->client();
}

DriveAccountElement::~DriveAccountElement() = default;

void DriveAccountElement::refreshChildren(bool)
{
    // Refreshing ends any search, and the parked children return as the visible ones.
    m_searchText.reset();
    if (cachedChildren) {
        children = std::move(*cachedChildren);
        cachedChildren.reset();
    }
    // More than one child means the fixed folders are already present. With one child or none, the
    // list is rebuilt. For example, children of [Loading] drop the placeholder and get the four
    // folders appended.
    if (children.count() > 1)
        return;
    removeLoadingPlaceholder();
    const auto self = sharedDrive();
    auto myDrive = std::make_shared<DriveRootElement>(accountId);
    auto sharedWithMe = std::make_shared<SharedWithMeDriveElement>(accountId);
    auto starred = std::make_shared<StarredDriveElement>(accountId);
    auto trash = std::make_shared<TrashDriveElement>(accountId);
    for (const std::shared_ptr<DriveFileElement> &folder :
         {std::static_pointer_cast<DriveFileElement>(myDrive),
          std::static_pointer_cast<DriveFileElement>(sharedWithMe),
          std::static_pointer_cast<DriveFileElement>(starred),
          std::static_pointer_cast<DriveFileElement>(trash)}) {
        folder->adoptParent(self);
        children.append(folder);
    }
    // Only weak references are kept; the children list owns the folders.
    myDriveElement = myDrive;
    starredElement = starred;
    trashElement = trash;
    if (!driveService)
        return;
    const std::weak_ptr<DriveFileElement> weak = self;
    // The callback holds the root weakly. It gives up if the root is gone or the result is missing
    // or empty.
    driveService->listSharedDrives([weak](const std::optional<QJsonArray> &drives) {
        const auto root = std::static_pointer_cast<DriveAccountElement>(weak.lock());
        if (!root || !drives || drives->isEmpty())
            return;
        // Once: the folder is kept from then on.
        const IndexedArray<FileElementPtr> &normal =
            root->cachedChildren ? *root->cachedChildren : root->children;
        if (normal.contains(QStringLiteral("sharedDrives")))
            return;
        auto folder = std::make_shared<DrivesDriveElement>(root->accountId);
        folder->adoptParent(root);
        folder->setDrives(drives);
        // min(1, count) puts the folder second, after My Drive, or first when the list is empty.
        // The insert goes through insertChild, which places it in the parked list during a search.
        root->insertChild(folder, std::min<qsizetype>(1, normal.count()));
        root->notifyChanged();
    });
}

void DriveAccountElement::showResultsPlaceholder()
{
    // Parks the children only once, so repeated calls never overwrite the parked list with
    // results.
    if (!cachedChildren) {
        cachedChildren = std::move(children);
        children = IndexedArray<FileElementPtr>();
    }
    // Appends at most one loading placeholder, and never a second one behind another.
    if (children.isEmpty() || !dynamic_cast<LoadingElement *>(children.last().get()))
        children.append(std::make_shared<LoadingElement>(accountId));
}

void DriveAccountElement::search(const QString &text)
{
    m_searchText = text;
    m_searchCommitted = true;
    // Cancels a pending debounced typing search so it cannot start after this full search.
    debouncedSearch.cancel();
    showResultsPlaceholder();
    if (driveService)
        driveService->search(std::static_pointer_cast<DriveAccountElement>(sharedDrive()), text, std::nullopt,
                             std::nullopt, true);
}

void DriveAccountElement::typingSearch(const QString &text)
{
    showResultsPlaceholder();
    if (driveService)
        driveService->search(std::static_pointer_cast<DriveAccountElement>(sharedDrive()), text, std::nullopt,
                             5, false);
}

void DriveAccountElement::searchMore(const QString &text, const QString &pageToken)
{
    if (driveService)
        driveService->search(std::static_pointer_cast<DriveAccountElement>(sharedDrive()), text, pageToken,
                             std::nullopt, true);
}

void DriveAccountElement::requestSearch(const QString &text)
{
    m_searchText = text;
    // Marks the text as not committed, so regaining reachability repeats the debounced search and
    // not a full one.
    m_searchCommitted = false;
    showResultsPlaceholder();
    debouncedSearch.call(text);
}

void DriveAccountElement::stopSearching()
{
    // Stops the running query and any pending debounce, but keeps m_searchText.
    if (driveService)
        driveService->queryTicket.cancel();
    debouncedSearch.cancel();
}

void DriveAccountElement::reachabilityChanged(bool reachable)
{
    // Only a change of state does anything, and every change ends with a change notification, even
    // when the row is collapsed.
    if (m_reachable == reachable)
        return;
    m_reachable = reachable;
    if (isExpanded()) {
        // Losing reachability hides all children and parks them, unless a search has already
        // parked them.
        if (!reachable) {
            stopSearching();
            if (!cachedChildren)
                cachedChildren = std::move(children);
            children = IndexedArray<FileElementPtr>();
        } else if (m_searchText && m_searchCommitted) {
            search(*m_searchText);
        } else if (m_searchText) {
            requestSearch(*m_searchText);
        } else {
            refreshChildren(false);
            const FileElementList current = children.elements();
            for (const FileElementPtr &child : current)
                child->refreshExpanded();
        }
    }
    notifyChanged();
}

void DriveAccountElement::removeLoadingPlaceholder()
{
    // Removes a loading placeholder only when it is the last child.
    if (!children.isEmpty() && dynamic_cast<LoadingElement *>(children.last().get()))
        children.takeAt(children.count() - 1);
}

void DriveAccountElement::insertChild(const FileElementPtr &element, qsizetype index)
{
    // Only the fixed folders stand in the account row; anything made in it lives in My Drive.
    const bool fixedFolder =
        dynamic_cast<SpecialDriveElement *>(element.get()) || dynamic_cast<DriveRootElement *>(element.get());
    if (!fixedFolder) {
        // Non-fixed elements move under My Drive with their index clamped to its row count. If My
        // Drive is gone, they fall through to this row's own children.
        if (const auto myDrive = myDriveElement.lock()) {
            if (auto *drive = dynamic_cast<DriveFileElement *>(element.get()))
                drive->adoptParent(myDrive);
            myDrive->insertChild(element, std::min<qsizetype>(index, myDrive->children.count()));
            return;
        }
    }
    if (!cachedChildren) {
        FileElement::insertChild(element, index);
        return;
    }
    // While children are parked, the insert goes into the parked list, with the index clamped to
    // its bounds.
    cachedChildren->insert(std::clamp<qsizetype>(index, 0, cachedChildren->count()), element);
}

void DriveAccountElement::removeChild(const FileElementPtr &element)
{
    if (!cachedChildren) {
        FileElement::removeChild(element);
        return;
    }
    // Removes only the first parked child with the same id.
    for (qsizetype i = 0; i < cachedChildren->count(); ++i) {
        if (cachedChildren->at(i)->id == element->id) {
            cachedChildren->takeAt(i);
            return;
        }
    }
}

void DriveAccountElement::removeChild(const QString &childName)
{
    if (!cachedChildren) {
        FileElement::removeChild(childName);
        return;
    }
    // Removes only the first parked child with this name.
    for (qsizetype i = 0; i < cachedChildren->count(); ++i) {
        if (cachedChildren->at(i)->name == childName) {
            cachedChildren->takeAt(i);
            return;
        }
    }
}

void DriveAccountElement::sortChildren()
{
    // The fixed folders keep their order; each sorts its own rows.
    const FileElementList current = children.elements();
    for (const FileElementPtr &child : current) {
        if (const auto drive = std::dynamic_pointer_cast<DriveFileElement>(child))
            drive->sortChildren();
    }
}

void DriveAccountElement::applySortChange()
{
    const FileElementList current = children.elements();
    for (const FileElementPtr &child : current) {
        if (const auto drive = std::dynamic_pointer_cast<DriveFileElement>(child))
            drive->applySortChange();
    }
}

namespace {
// Every forwarder below does nothing when My Drive no longer exists. An upload's completion is
// then never called.
std::shared_ptr<DriveRootElement> myDriveOf(const DriveAccountElement &root)
{
    return root.myDriveElement.lock();
}
} // namespace

void DriveAccountElement::receiveFile(const QUrl &url, bool move)
{
    if (const auto myDrive = myDriveOf(*this))
        myDrive->receiveFile(url, move);
}

void DriveAccountElement::receiveFiles(const QList<QUrl> &urls, bool move)
{
    if (const auto myDrive = myDriveOf(*this))
        myDrive->receiveFiles(urls, move);
}

void DriveAccountElement::receiveElements(const FileElementList &elements, bool move)
{
    if (const auto myDrive = myDriveOf(*this))
        myDrive->receiveElements(elements, move);
}

void DriveAccountElement::receiveFromOtherAccount(const FileElementList &elements)
{
    if (const auto myDrive = myDriveOf(*this))
        myDrive->receiveFromOtherAccount(elements);
}

void DriveAccountElement::upload(const QUrl &url, TransferCompletion completion)
{
    if (const auto myDrive = myDriveOf(*this))
        myDrive->upload(url, std::move(completion));
}

void DriveAccountElement::uploadFile(const QUrl &url, TransferCompletion completion)
{
    if (const auto myDrive = myDriveOf(*this))
        myDrive->uploadFile(url, std::move(completion));
}

void DriveAccountElement::uploadFolder(const QUrl &url, TransferCompletion completion)
{
    if (const auto myDrive = myDriveOf(*this))
        myDrive->uploadFolder(url, std::move(completion));
}

void DriveAccountElement::notifyTransferRowRemoved()
{
    // Does nothing for a detached row or without a service. Otherwise it asks the pipeline's
    // transfer delegate, if one is set, to refresh.
    if (parent.expired() || !driveService)
        return;
    if (TransferDelegate *delegate = driveService->pipeline()->transferDelegate)
        delegate->refreshFiles();
}
