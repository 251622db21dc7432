/*
 * Gives the Dropbox root row a search mode on top of its folder listing. Entering search moves the
 * listing into cachedChildren and shows a loading row while the service fetches results.
 * refreshChildren() puts the stashed listing back. Typed text goes through a debounce of 0.4,
 * while a committed search is sent at once. The text and whether it was committed are kept, so
 * that a return of the network repeats the same kind of search. While a listing is stashed,
 * inserts and removals of children go to it and not to the results.
 */
#include "dropboxaccountelement.h"

#include "dropboxservice.h"
#include "model/loadingelement.h"
#include "model/loadmoreelement.h"

#include <QJsonArray>

namespace {
// Shared search options, where only max_results differs: 100 for a full search and 5 for a quick
// one; the search covers active files only, is not limited to file names and includes every listed
// category.
QJsonObject optionsWith(int maxResults)
{
    return {
        {QStringLiteral("max_results"), maxResults},
        {QStringLiteral("file_status"), QStringLiteral("active")},
        {QStringLiteral("filename_only"), false},
        {QStringLiteral("file_categories"),
         QJsonArray {QStringLiteral("image"), QStringLiteral("document"), QStringLiteral("pdf"),
                     QStringLiteral("spreadsheet"), QStringLiteral("presentation"), QStringLiteral("audio"),
                     QStringLiteral("video"), QStringLiteral("paper"), QStringLiteral("others")}}};
}
} // namespace

// The id is "root-" plus the account UUID without braces, which gives each account's root row its
// own id.
DropboxAccountElement::DropboxAccountElement(const QUuid &accountId_, DropboxService *service,
                                             const QString &name_)
    : DropboxFileElement(accountId_, QStringLiteral("root-") + accountId_.toString(QUuid::WithoutBraces),
                         name_, QStringLiteral("dropboxGlyph"), true, QString())
    , debouncedSearch(0.4, [this](const QString &text) {
        // Fires 0.4 after the last requestSearch(); it shows the loading row again and passes true
        // as the service's third argument, where search() and searchMore() pass false.
        enterSearchMode();
        if (dropboxService)
            dropboxService->search(std::static_pointer_cast<DropboxAccountElement>(sharedDropbox()), text,
                                   true);
    })
{
    // The root row itself is not downloadable; service may be null here, in which case it is
    // assigned later through dropboxService.
    isDownloadable = false;
    dropboxService = service;
}

DropboxAccountElement::~DropboxAccountElement() = default;

QJsonObject DropboxAccountElement::searchOptions()
{
    return optionsWith(100);
}

QJsonObject DropboxAccountElement::quickSearchOptions()
{
    return optionsWith(5);
}

void DropboxAccountElement::enterSearchMode()
{
    // The listing is stashed only on the first entry, so later searches keep the original folder
    // listing and do not stash earlier results.
    if (!cachedChildren) {
        cachedChildren = std::move(children);
        children = IndexedArray<FileElementPtr>();
    }
    // At most one loading row is kept at the end: nothing is added if the last child already is
    // one.
    if (children.isEmpty() || !dynamic_cast<LoadingElement *>(children.last().get()))
        children.append(std::make_shared<LoadingElement>(accountId));
}

void DropboxAccountElement::refreshChildren(bool expanding)
{
    // Leaving search clears the text and cancels both the pending debounce and the running search,
    // so no late result lands in the restored listing.
    m_searchText.reset();
    debouncedSearch.cancel();
    if (dropboxService)
        dropboxService->searchTicket.cancel();
    if (cachedChildren) {
        children = std::move(*cachedChildren);
        cachedChildren.reset();
    }
    DropboxFileElement::refreshChildren(expanding);
}

void DropboxAccountElement::search(const QString &text)
{
    m_searchText = text;
    m_searchCommitted = true;
    // A committed search cancels the debounced one, so the same text is not sent twice.
    debouncedSearch.cancel();
    enterSearchMode();
    if (dropboxService)
        dropboxService->search(std::static_pointer_cast<DropboxAccountElement>(sharedDropbox()), text, false);
}

void DropboxAccountElement::searchMore(const QString &text, const QString &pageToken)
{
    // The load-more row gives way to a loading row while the next page comes.
    if (!children.isEmpty() && dynamic_cast<LoadMoreElement *>(children.last().get()))
        children.takeAt(children.count() - 1);
    enterSearchMode();
    // The page token makes the service fetch the next page of the same text.
    if (dropboxService)
        dropboxService->search(std::static_pointer_cast<DropboxAccountElement>(sharedDropbox()), text, false,
                               pageToken);
}

void DropboxAccountElement::requestSearch(const QString &text)
{
    m_searchText = text;
    // Marked uncommitted, so a return of the network repeats it through the debounce and not at
    // once.
    m_searchCommitted = false;
    enterSearchMode();
    debouncedSearch.call(text);
}

void DropboxAccountElement::stopSearching()
{
    if (dropboxService)
        dropboxService->searchTicket.cancel();
    debouncedSearch.cancel();
}

void DropboxAccountElement::reachabilityChanged(bool reachable)
{
    // Repeated reports of the same state do nothing, so the listing is not rebuilt on every
    // notification.
    if (m_reachable == reachable)
        return;
    m_reachable = reachable;
    if (isExpanded()) {
        // Going offline stops any search, stashes the listing unless search mode already holds it,
        // and leaves the row with no children; search results are discarded.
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
            if (dropboxService)
                dropboxService->refreshExpandedFolders();
        }
    }
    // A collapsed row only records the new state and is redrawn.
    notifyChanged();
}

void DropboxAccountElement::removeLoadingPlaceholder()
{
    if (!children.isEmpty() && dynamic_cast<LoadingElement *>(children.last().get()))
        children.takeAt(children.count() - 1);
}

void DropboxAccountElement::insertChild(const FileElementPtr &element, qsizetype index)
{
    if (!cachedChildren) {
        // The index is clamped, so -1 puts the child first and any index past the end appends it.
        FileElement::insertChild(element, std::clamp<qsizetype>(index, 0, children.count()));
        return;
    }
    // In search mode the change goes to the stashed listing, so it shows once the search ends.
    cachedChildren->insert(std::clamp<qsizetype>(index, 0, cachedChildren->count()), element);
}

void DropboxAccountElement::removeChild(const FileElementPtr &element)
{
    if (!cachedChildren) {
        FileElement::removeChild(element);
        return;
    }
    // Only the first child with the same id is removed; a missing element leaves the listing
    // unchanged.
    for (qsizetype i = 0; i < cachedChildren->count(); ++i) {
        if (cachedChildren->at(i)->id == element->id) {
            cachedChildren->takeAt(i);
            return;
        }
    }
}

void DropboxAccountElement::removeChild(const QString &childName)
{
    if (!cachedChildren) {
        FileElement::removeChild(childName);
        return;
    }
    // Matched by name here: only the first child with that name is removed, and no match changes
    // nothing.
    for (qsizetype i = 0; i < cachedChildren->count(); ++i) {
        if (cachedChildren->at(i)->name == childName) {
            cachedChildren->takeAt(i);
            return;
        }
    }
}
