/*
 * Connects the tree of rows of one Drive account to the Drive client. Folder listings and searches
 * are built by listingQuery() and searchQuery(), and their answers are merged into the folder's
 * children by applyListing(), which keeps existing row objects whose id and name still match and
 * appends a load-more row while a page token remains. Trash, star and move actions go out as
 * batches through executeBatch() and are reconciled with succeededParts(), which alerts once for
 * all refused items. Downloads, uploads, full folder listings for transfers and folder creation
 * are handed to the transfer objects or the client. Callbacks check a weak pointer taken from
 * m_alive and return once it has expired.
 */
#include "driveservice.h"

#include "accounts/account.h"
#include "driveaccountelement.h"
#include "drivechangesservice.h"
#include "driveclient.h"
#include "drivefileelement.h"
#include "drivefixedfolders.h"
#include "drivetransfers.h"
#include "driveuploadelement.h"
#include "model/delegates.h"
#include "model/dialogs.h"
#include "model/loadmoreelement.h"
#include "settings/defaults.h"
#include "system/applog.h"
#include "transfers/simpleerror.h"
#include "transfers/transferpipeline.h"
#include "transfers/uploadelement.h"

#include <QHash>
#include <QJsonArray>
#include <QLocale>
#include <QSet>
#include <QTimer>

// The listing masks include nextPageToken, so DriveRequestJob leaves them as they are when it
// fetches all pages; the trash mask asks for trashed where the other asks for starred.
const QString DriveService::queryFields = QStringLiteral(
    "kind,nextPageToken,files(mimeType,id,kind,name,webViewLink,thumbnailLink,iconLink,size,createdTime,"
    "modifiedTime,shortcutDetails,starred,md5Checksum,parents,driveId)");
const QString DriveService::trashQueryFields = QStringLiteral(
    "kind,nextPageToken,files(mimeType,id,kind,name,webViewLink,thumbnailLink,iconLink,size,createdTime,"
    "modifiedTime,shortcutDetails,trashed,md5Checksum,parents,driveId)");
// A created resource is a single file and not a page, so this mask has no nextPageToken and no
// files() wrapper.
const QString DriveService::newFileQueryFields = QStringLiteral(
    "mimeType,id,kind,name,webViewLink,thumbnailLink,iconLink,size,createdTime,modifiedTime,driveId");
// folder puts folders before files, and name_natural orders names with numbers as a reader
// expects.
const QString DriveService::orderByFolderAndName = QStringLiteral("folder,name_natural");
const QString DriveService::orderByFolderAndNameDesc = QStringLiteral("folder,name_natural desc");
const QString DriveService::orderByModifiedTime = QStringLiteral("modifiedTime desc");

namespace {
// Alerts name at most this many failed items and sum up the rest as a count.
constexpr int kMaxListedFailures = 10;

bool isSpecial(const FileElement &folder)
{
    // Starred, Shared With Me, Trash and the Shared Drives folder all derive from
    // SpecialDriveElement, so this one cast tells them from real folders.
    return dynamic_cast<const SpecialDriveElement *>(&folder) != nullptr;
}

// The shared drive that holds a folder: a shared drive's own row is that drive; any other folder
// carries it in its resource (driveId, absent in My Drive). Unknown for a shortcut row, whose
// resource is the shortcut's and not the folder's.
std::optional<QString> sharedDriveOf(const DriveFileElement &folder)
{
    if (dynamic_cast<const DriveDriveElement *>(&folder))
        return folder.id;
    // A row without a resource gives an empty id, which listingQuery() treats as My Drive and
    // sends no corpora parameter for.
    if (!folder.file)
        return QString();
    if (folder.file->value(QLatin1String("mimeType")).toString() == DriveFileElement::shortcutMimeType)
        return std::nullopt;
    return folder.file->value(QLatin1String("driveId")).toString();
}

// Gives a moved row, and every row loaded below it, the driveId of the drive it is in now, so that
// its folders list in the right corpus later.
void setSharedDrive(FileElement &element, const QString &driveId)
{
    auto *drive = dynamic_cast<DriveFileElement *>(&element);
    if (!drive || !drive->file)
        return;
    // An empty driveId means the row is now in My Drive, so the key is removed instead of being
    // stored empty.
    if (driveId.isEmpty())
        drive->file->remove(QStringLiteral("driveId"));
    else
        drive->file->insert(QStringLiteral("driveId"), driveId);
    // The children of a shortcut belong to its target, whose drive does not change when the
    // shortcut moves, so the recursion stops there.
    if (drive->file->value(QLatin1String("mimeType")).toString() != DriveFileElement::shortcutMimeType)
        for (const FileElementPtr &child : drive->children)
            setSharedDrive(*child, driveId);
}

QString nameOf(const FileElementPtr &element)
{
    return element->name;
}
} // namespace

DriveService::DriveService(DriveClient *client, const QUuid &accountId_, QObject *parent)
    : QObject(parent)
    , accountId(accountId_)
    , m_client(client)
    , m_changes(std::make_unique<DriveChangesService>(client, accountId_))
    , m_transfers(std::make_unique<DriveTransfers>(client))
    , m_pipeline(std::make_unique<TransferPipeline>(this))
{
    // Lets the changes service ask whether the account row is showing search results; m_changes is
    // owned by the service, so the hook cannot outlive this.
    m_changes->setSearchingHook([this] {
        const auto root = accountElement();
        return root && root->isShowingSearch();
    });
}

DriveService::~DriveService()
{
    *m_alive = false;
    // Both listing tickets are cancelled, so their jobs never call back into the service while it
    // is being destroyed.
    queryTicket.cancel();
    listQueryTicket.cancel();
    // The pipeline cancels its requests while the backend (this) still exists.
    m_pipeline.reset();
}

void DriveService::setFileServiceDelegate(FileServiceDelegate *delegate)
{
    m_delegate = delegate;
    // The changes service gets the delegate only if it also implements ChangesDelegate; otherwise
    // it gets null.
    m_changes->setDelegate(dynamic_cast<ChangesDelegate *>(delegate));
}

void DriveService::setTransferDelegate(TransferDelegate *delegate)
{
    m_pipeline->transferDelegate = delegate;
}

void DriveService::setAccount(const std::shared_ptr<Account> &account)
{
    m_account = account;
}

std::shared_ptr<DriveAccountElement> DriveService::accountElement() const
{
    const auto owner = m_account.lock();
    // The account is held weakly; once it is gone there is no root row and callers get null.
    return owner ? std::dynamic_pointer_cast<DriveAccountElement>(owner->rootElement) : nullptr;
}

Sort DriveService::sort() const
{
    const auto owner = m_account.lock();
    return owner ? owner->sort : Sort::aZ;
}

void DriveService::refreshFiles()
{
    if (m_delegate)
        m_delegate->refreshFiles();
}

DriveQuery DriveService::listingQuery(const DriveFileElement &folder, const std::optional<QString> &pageToken,
                                      bool expanding) const
{
    const Sort order = sort();
    QString fields = queryFields;
    QString q;
    // Special folders use their own q and field mask; any other folder lists its children that are
    // not trashed, by quoted id.
    const auto *special = dynamic_cast<const SpecialDriveElement *>(&folder);
    if (special) {
        q = special->query;
        if (special->queryFields)
            fields = *special->queryFields;
    } else {
        q = DriveQuery::quoted(folder.id) + QStringLiteral(" in parents and trashed=false");
    }
    DriveQuery query = DriveQuery::filesList(q, fields);
    // Set on every listing, special folders included, so that items of shared drives can appear in
    // it.
    query.set(QStringLiteral("includeItemsFromAllDrives"), true);
    // A folder of a shared drive lists in that drive's corpus, the documented form: the default
    // corpus is the user's, which need not hold a shared drive's files. A folder whose drive is
    // not known (a shortcut's target) lists in every drive the user can reach.
    if (!special) {
        const std::optional<QString> drive = sharedDriveOf(folder);
        if (!drive) {
            query.set(QStringLiteral("corpora"), QStringLiteral("allDrives"));
        } else if (!drive->isEmpty()) {
            query.set(QStringLiteral("corpora"), QStringLiteral("drive"));
            query.set(QStringLiteral("driveId"), *drive);
        }
    }
    switch (order) {
    case Sort::aZ:
        query.set(QStringLiteral("orderBy"), orderByFolderAndName);
        break;
    case Sort::zA:
        query.set(QStringLiteral("orderBy"), orderByFolderAndNameDesc);
        break;
    case Sort::recent:
    case Sort::recent10:
        query.set(QStringLiteral("orderBy"), orderByModifiedTime);
        break;
    }
    if (pageToken)
        query.set(QStringLiteral("pageToken"), *pageToken);
    // Example with recent10: a refresh of a folder showing 25 rows, the last a load-more row, asks
    // for 24; with all rows loaded it asks for 25; an expansion, a next page or a folder under 11
    // rows asks for 10.
    if (order == Sort::recent10) {
        qint64 pageSize = 10;
        const qint64 count = folder.children.count();
        // A refresh keeps as many rows as the folder shows (the load-more row not counted).
        if (!pageToken && count >= 11 && !expanding)
            pageSize = folder.childrenAllLoaded ? count : count - 1;
        query.set(QStringLiteral("pageSize"), pageSize);
    }
    return query;
}

void DriveService::loadChildren(const std::shared_ptr<DriveFileElement> &folder,
                                const std::optional<QString> &pageToken, bool expanding, bool fetchAllPages,
                                ChildCallback perChild, ChildrenCompletion completion)
{
    if (!folder || !m_client)
        return;
    const DriveQuery query = listingQuery(*folder, pageToken, expanding);
    const std::weak_ptr<bool> alive = m_alive;
    // m_querySerial is shared by loadChildren() and search(), so a listing and a search also tell
    // each other apart.
    const quint64 serial = ++m_querySerial;
    queryTicket = m_client->execute(
        query,
        [this, alive, serial, folder, pageToken, perChild, completion](const QJsonObject &result,
                                                                       const DriveError &error) {
            if (!alive.lock())
                return;
            // An older listing leaves the ticket of a newer one alone.
            if (serial == m_querySerial)
                queryTicket = {};
            if (error) {
                AppLog::log(QStringLiteral("Google list files error:\n") + error.localizedDescription());
                // On error the loading placeholder goes away, the folder keeps its current rows,
                // and the completion is still called with them.
                folder->removeLoadingPlaceholder();
                // A rate limit that outlasted its retries is no missing permission.
                if (error.httpStatus == 403 && !error.isTransient()
                    && (isSpecial(*folder) || folder->isMyDrive())) {
                    // Only My Drive and the special folders raise this alert. It is delayed by 100
                    // ms and takes the service as its context, so it is dropped if the service is
                    // gone by then.
                    QTimer::singleShot(100, this, [] {
                        if (Dialogs *dialogs = Dialogs::instance())
                            dialogs->alert(QStringLiteral("Insufficient Permission"),
                                           QStringLiteral("Perchly was not granted permission to this "
                                                          "folder. If you just added your "
                                                          "account, it's possible you didn't check the box "
                                                          "to allow Perchly to see, "
                                                          "edit, create and delete all of your Google Drive "
                                                          "files, and you will need "
                                                          "to add your account again with this box checked."),
                                           QStringLiteral("OK"));
                    });
                }
                refreshFiles();
                if (completion)
                    completion(folder->children.elements());
                return;
            }
            // A reply without a files array leaves the folder untouched and skips the redraw and
            // the completion.
            if (!applyListing(folder, pageToken, std::nullopt, result, perChild, {}))
                return;
            refreshFiles();
            if (completion)
                completion(folder->children.elements());
        },
        fetchAllPages);
}

bool DriveService::applyListing(const std::shared_ptr<DriveFileElement> &folder,
                                const std::optional<QString> &pageToken,
                                const std::optional<QString> &searchText, const QJsonObject &result,
                                const ChildCallback &perChild, const ChildrenCompletion &completion)
{
    // Returns false without touching the folder when the reply has no files array.
    if (!result.value(QLatin1String("files")).isArray())
        return false;
    const FileElementList current = folder->children.elements();
    FileElementList next;
    QSet<const FileElement *> kept;
    // The rows that carry over depend on the page. A next page keeps every loaded row except the
    // old load-more row and special folders. A first page of a folder keeps only running uploads.
    // A first page of search results replaces everything.
    if (pageToken) {
        for (const FileElementPtr &child : current) {
            if (dynamic_cast<LoadMoreElement *>(child.get()) || isSpecial(*child))
                continue;
            next.append(child);
            kept.insert(child.get());
        }
    } else if (!searchText) {
        // Running uploads stay visible at the top.
        for (const FileElementPtr &child : current) {
            if (dynamic_cast<UploadElement *>(child.get())) {
                next.append(child);
                kept.insert(child.get());
            }
        }
    }
    const QJsonArray files = result.value(QLatin1String("files")).toArray();
    next.reserve(next.size() + files.size() + 1);
    for (const QJsonValue &value : files) {
        // Reuse needs the same id and the same name, on a Drive row not already kept; a renamed
        // file gets a new row object and loses its expansion and loaded children.
        FileElementPtr element = DriveFileElement::fromResource(value.toObject(), folder);
        // The row object of a file that is still there survives: its transfer, children and
        // expansion with it.
        const FileElementPtr existing = folder->children.value(element->id);
        if (existing && !kept.contains(existing.get()) && existing->name == element->name
            && dynamic_cast<DriveFileElement *>(existing.get())) {
            element = existing;
            kept.insert(existing.get());
        }
        next.append(element);
        if (perChild)
            perChild(element);
    }
    // A remaining page token becomes a load-more row at the end, holding the token, the search
    // text and the folder, and it marks the folder as not fully loaded, which the recent10 page
    // size in listingQuery() relies on.
    const QString token = result.value(QLatin1String("nextPageToken")).toString();
    if (!token.isEmpty()) {
        next.append(std::make_shared<LoadMoreElement>(token, searchText, folder));
        folder->childrenAllLoaded = false;
    } else {
        folder->childrenAllLoaded = true;
    }
    // The whole child list is replaced in one step.
    folder->children.setElements(next);
    if (completion)
        completion(next);
    return true;
}

namespace {
QString searchQueryText(const QString &text)
{
    // The text is quoted once and used for both the name match and the full-text match, and
    // folders are excluded. Example: report's becomes 'report\'s' in both places.
    const QString literal = DriveQuery::quoted(text);
    return QStringLiteral("(name contains ") + literal + QStringLiteral(" or fullText contains ") + literal
        + QStringLiteral(") and trashed=false and mimeType != 'application/vnd.google-apps.folder'");
}
} // namespace

DriveQuery DriveService::searchQuery(const QString &text, const std::optional<QString> &pageToken,
                                     std::optional<int> pageSize, bool fetchAllPages)
{
    DriveQuery query = DriveQuery::filesList(searchQueryText(text), queryFields);
    if (pageToken)
        query.set(QStringLiteral("pageToken"), *pageToken);
    // Whether items of shared drives are included follows the driveSearchesAll default.
    if (Defaults::driveSearchesAll().isOn(true))
        query.set(QStringLiteral("includeItemsFromAllDrives"), true);
    // A page size is sent only for a paged search; a full fetch follows every token at the
    // service's own page size.
    if (!fetchAllPages && pageSize)
        query.set(QStringLiteral("pageSize"), qint64(*pageSize));
    return query;
}

void DriveService::search(const std::shared_ptr<DriveAccountElement> &root, const QString &text,
                          const std::optional<QString> &pageToken, std::optional<int> pageSize,
                          bool fetchAllPages, ChildrenCompletion completion)
{
    // A new search cancels and forgets any listing or search in flight; a cancelled job never
    // calls its completion, so their answers never arrive.
    queryTicket.cancel();
    queryTicket = {};
    if (!root || !m_client)
        return;
    const std::weak_ptr<bool> alive = m_alive;
    const quint64 serial = ++m_querySerial;
    queryTicket = m_client->execute(
        searchQuery(text, pageToken, pageSize, fetchAllPages),
        [this, alive, serial, root, text, pageToken, completion](const QJsonObject &result,
                                                                 const DriveError &error) {
            if (!alive.lock())
                return;
            if (serial == m_querySerial)
                queryTicket = {};
            if (error) {
                AppLog::log(QStringLiteral("Google list files error:\n") + error.localizedDescription());
                root->removeLoadingPlaceholder();
                refreshFiles();
                if (completion)
                    completion(root->children.elements());
                return;
            }
            // A search that ended while its answer was on the way shows nothing.
            if (!root->isShowingSearch())
                return;
            // With the search text set, running uploads are not carried over, and a load-more row
            // continues this search.
            applyListing(root, pageToken, text, result, {}, completion);
            refreshFiles();
        },
        fetchAllPages);
}

void DriveService::listSharedDrives(std::function<void(const std::optional<QJsonArray> &)> completion)
{
    if (!m_client)
        return;
    const std::weak_ptr<bool> alive = m_alive;
    listQueryTicket = m_client->execute(
        DriveQuery::drivesList(100),
        [this, alive, completion](const QJsonObject &result, const DriveError &error) {
            if (!alive.lock())
                return;
            // This request has its own ticket, so a search or a folder listing does not cancel it.
            listQueryTicket = {};
            if (!completion)
                return;
            // An error or a reply without a drives array gives nullopt, which
            // DrivesDriveElement::setDrives() takes as no drives.
            if (!error && result.value(QLatin1String("drives")).isArray())
                completion(result.value(QLatin1String("drives")).toArray());
            else
                completion(std::nullopt);
        },
        true);
}

void DriveService::executeBatch(const QList<DriveQuery> &queries,
                                std::function<void(const QList<DriveBatchResult> &)> completion)
{
    if (!m_client)
        return;
    const std::weak_ptr<bool> alive = m_alive;
    const auto deliver = [alive, completion](const QList<DriveBatchResult> &results) {
        if (alive.lock() && completion)
            completion(results);
    };
    // A single query skips the batch request and goes out alone; its answer is shaped like a batch
    // part, with status 200 on success and the error's HTTP status otherwise.
    if (queries.size() == 1) {
        m_client->execute(queries.first(), [deliver](const QJsonObject &body, const DriveError &error) {
            DriveBatchResult result;
            result.status = error ? error.httpStatus : 200;
            result.body = body;
            result.error = error;
            deliver({result});
        });
        return;
    }
    m_client->executeBatch(queries, deliver);
}

void DriveService::alertFailures(const QString &failureVerb, const QStringList &lines, qsizetype failed,
                                 qsizetype total, const QString &singleName)
{
    Dialogs *dialogs = Dialogs::instance();
    // No alert is shown without the dialog instance or when nothing failed.
    if (!dialogs || failed == 0)
        return;
    QString title;
    // One failure names the item in curly quotes; several give counts. Example: 3 of 12 failing
    // reads "3 of 12 items could not be moved.".
    if (failed == 1)
        title = QStringLiteral("\u201C") + singleName + QStringLiteral("\u201D ") + failureVerb
            + QLatin1Char('.');
    else
        title = QLocale().toString(failed) + QStringLiteral(" of ") + QLocale().toString(total)
            + QStringLiteral(" items ") + failureVerb + QLatin1Char('.');
    // Example: 14 failure lines show the first 10, then "…and 4 more.".
    QStringList text = lines.mid(0, kMaxListedFailures);
    if (lines.size() > kMaxListedFailures)
        text.append(QStringLiteral("\u2026and ") + QLocale().toString(lines.size() - kMaxListedFailures)
                    + QStringLiteral(" more."));
    dialogs->alert(title, text.join(QLatin1Char('\n')), QStringLiteral("OK"));
}

namespace {
// Splits a batch's elements into those whose call succeeded and those refused, logging each
// refusal and alerting once for all of them.
FileElementList succeededParts(const FileElementList &elements, const QList<DriveBatchResult> &results,
                               const QString &logPrefix, const QString &failureVerb)
{
    FileElementList succeeded;
    QStringList lines;
    QString firstName;
    for (qsizetype i = 0; i < elements.size(); ++i) {
        // Results are matched to elements by position; an element past the end of the results
        // counts as failed with a BadReply error, so a short batch answer cannot mark items done.
        const DriveBatchResult result = i < results.size()
            ? results.at(i)
            : DriveBatchResult {0, {}, DriveError(DriveError::BadReply, QStringLiteral("No answer."))};
        if (result.ok()) {
            succeeded.append(elements.at(i));
            continue;
        }
        const QString reason = result.error.localizedDescription();
        AppLog::log(logPrefix + reason);
        if (lines.isEmpty())
            firstName = nameOf(elements.at(i));
        lines.append(nameOf(elements.at(i)) + QStringLiteral(": ") + reason);
    }
    DriveService::alertFailures(failureVerb, lines, lines.size(), elements.size(), firstName);
    return succeeded;
}
} // namespace

void DriveService::remove(const FileElementList &elements, bool confirmed, bool permanently)
{
    if (elements.isEmpty())
        return;
    // The first call only asks the delegate to confirm; on confirmation it calls itself again with
    // confirmed set. The QPointer drops the answer if the service is gone by then. Without a
    // delegate nothing is removed.
    if (!confirmed) {
        if (m_delegate) {
            QPointer<DriveService> self(this);
            m_delegate->confirmRemoval(elements, accountId, permanently, [self, elements, permanently] {
                if (self)
                    self->remove(elements, true, permanently);
            });
        }
        return;
    }
    QList<DriveQuery> queries;
    queries.reserve(elements.size());
    for (const FileElementPtr &element : elements) {
        // Moving to the Trash is a metadata update with trashed=true; permanent removal is
        // files.delete.
        queries.append(permanently ? DriveQuery::filesDelete(element->id)
                                   : DriveQuery::filesTrash(element->id));
    }
    executeBatch(queries, [this, elements, permanently](const QList<DriveBatchResult> &results) {
        const FileElementList removed =
            succeededParts(elements, results, QStringLiteral("Google drive batch execute error:\n"),
                           permanently ? QStringLiteral("could not be deleted")
                                       : QStringLiteral("could not be moved to the Trash"));
        // Only the items that succeeded are reported as removed, and the Trash folder is reloaded
        // so trashed items show there.
        if (removed.isEmpty())
            return;
        reloadTrash();
        if (m_delegate)
            m_delegate->elementsRemoved(removed);
    });
}

void DriveService::reloadTrash()
{
    const auto root = accountElement();
    const auto trash = root ? root->trashElement.lock() : nullptr;
    if (trash)
        loadChildren(trash, std::nullopt, false, false, {},
                     [this](const FileElementList &) { refreshFiles(); });
}

void DriveService::reloadStarred()
{
    const auto root = accountElement();
    const auto starred = root ? root->starredElement.lock() : nullptr;
    if (starred)
        loadChildren(starred, std::nullopt, false, false, {},
                     [this](const FileElementList &) { refreshFiles(); });
}

void DriveService::toggleStarred(const FileElementList &elements)
{
    if (elements.isEmpty())
        return;
    // The rows toggle as one: if every row is a starred Drive row, all are unstarred; otherwise
    // all are starred. Example: one starred and one unstarred row both end up starred.
    bool allStarred = true;
    for (const FileElementPtr &element : elements) {
        const auto *drive = dynamic_cast<const DriveFileElement *>(element.get());
        if (!drive || !drive->starred) {
            allStarred = false;
            break;
        }
    }
    const bool value = !allStarred;
    QList<DriveQuery> queries;
    for (const FileElementPtr &element : elements) {
        queries.append(
            DriveQuery::filesUpdate(element->id, QJsonObject {{QStringLiteral("starred"), value}}));
    }
    executeBatch(queries, [this, elements, value](const QList<DriveBatchResult> &results) {
        const FileElementList changed = succeededParts(
            elements, results, QStringLiteral("Google drive batch add/remove starred error:\n"),
            value ? QStringLiteral("could not be starred") : QStringLiteral("could not be unstarred"));
        if (changed.isEmpty())
            return;
        // The local flag changes only for items the service accepted; the Starred folder is then
        // reloaded.
        for (const FileElementPtr &element : changed) {
            if (auto *drive = dynamic_cast<DriveFileElement *>(element.get()))
                drive->starred = value;
        }
        reloadStarred();
        refreshFiles();
    });
}

namespace {
// The folder a move takes the file out of. A row under Starred, Shared With Me, Trash or a search
// result stands under a folder of the tree that is not its folder on the server; its own
// resource names that.
QString formerParents(const FileElement &element, const FileElement &parent)
{
    // A row under the account root also counts as displaced. Its parents from the resource are
    // joined with commas, and without a resource the result is empty, so filesMove() sends no
    // removeParents.
    const bool realFolder = !isSpecial(parent) && !dynamic_cast<const DriveAccountElement *>(&parent);
    if (realFolder)
        return parent.id;
    const auto *drive = dynamic_cast<const DriveFileElement *>(&element);
    QStringList ids;
    if (drive && drive->file) {
        for (const QJsonValue &id : drive->file->value(QLatin1String("parents")).toArray())
            ids.append(id.toString());
    }
    return ids.join(QLatin1Char(','));
}
} // namespace

void DriveService::move(const FileElementList &elements, const std::shared_ptr<DriveFileElement> &destination)
{
    if (!destination || elements.isEmpty())
        return;
    QSet<QString> folderIds;
    // The folders in the selection are collected first, so a child whose parent folder is also
    // selected is not sent on its own.
    for (const FileElementPtr &element : elements) {
        if (element->isFolder)
            folderIds.insert(element->id);
    }
    QList<DriveQuery> queries;
    FileElementList sent;
    for (const FileElementPtr &element : elements) {
        const FileElementPtr parent = element->parent.lock();
        if (!parent)
            return;
        // It travels with its parent, which moves too.
        if (folderIds.contains(parent->id))
            continue;
        DriveQuery query =
            DriveQuery::filesMove(element->id, destination->id, formerParents(*element, *parent));
        query.set(QStringLiteral("fields"), QStringLiteral("id,driveId")); // the drive it is in now
        queries.append(query);
        sent.append(element);
    }
    if (queries.isEmpty())
        return;
    executeBatch(queries, [this, sent, destination](const QList<DriveBatchResult> &results) {
        const FileElementList moved =
            succeededParts(sent, results, QStringLiteral("Google drive batch move error:\n"),
                           QStringLiteral("could not be moved"));
        if (moved.isEmpty())
            return;
        // Each sent item's current drive comes from its own result body, by position; a missing
        // driveId reads as empty, which means My Drive.
        QHash<const FileElement *, QString> driveIds;
        for (qsizetype i = 0; i < sent.size() && i < results.size(); ++i)
            driveIds.insert(sent.at(i).get(), results.at(i).body.value(QLatin1String("driveId")).toString());
        // Each moved row is re-parented locally: taken from its old parent, appended to the
        // destination, given its account and a parents list holding only the destination, and its
        // drive id is set down its subtree.
        for (const FileElementPtr &element : moved) {
            if (const FileElementPtr oldParent = element->parent.lock())
                oldParent->removeChild(element);
            destination->appendChild(element);
            element->parent = destination;
            element->account = destination->account;
            if (auto *drive = dynamic_cast<DriveFileElement *>(element.get()); drive && drive->file)
                drive->file->insert(QStringLiteral("parents"), QJsonArray {destination->id});
            setSharedDrive(*element, driveIds.value(element.get()));
        }
        // Sorted once, after all rows are added, with the account's current sort.
        destination->FileElement::sortChildren(sort());
        refreshFiles();
    });
}

void DriveService::downloadFinished(const QString &id)
{
    m_pipeline->downloadFinished(id);
}

TransferBackend::Started DriveService::download(const std::shared_ptr<CloudFileElement> &element,
                                                const QString &filePath, ProgressHandler progress,
                                                DownloadHandler done)
{
    const auto drive = std::dynamic_pointer_cast<DriveFileElement>(element);
    if (!drive)
        return {nullptr, SimpleError::make(QStringLiteral("This item cannot be downloaded."))};
    DriveDownloadSource source;
    source.fileId = drive->id;
    if (drive->file)
        source.md5Checksum = drive->file->value(QLatin1String("md5Checksum")).toString();
    // A Google-native document is exported to the row's export format, and its checksum is
    // cleared, so none is passed on for an exported file.
    if (DriveFileElement::isGoogleNative(drive->mimeType)) {
        const auto format = drive->exportFormat();
        if (!format)
            return {nullptr, SimpleError::make(QStringLiteral("This item cannot be downloaded."))};
        source.exportMimeType = format->mimeType;
        source.md5Checksum.clear();
    }
    return m_transfers->download(source, filePath, std::move(progress), std::move(done));
}

std::shared_ptr<CloudFileElement>
DriveService::makeUploadElement(const std::shared_ptr<CloudFileElement> &folder, const QUrl &fileUrl)
{
    const auto destination = std::dynamic_pointer_cast<DriveFileElement>(folder);
    if (!destination)
        return nullptr;
    return std::make_shared<DriveUploadElement>(fileUrl, destination);
}

TransferBackend::Started DriveService::upload(const std::shared_ptr<CloudFileElement> &uploadElement,
                                              const QUrl &fileUrl, ProgressHandler progress,
                                              UploadHandler done)
{
    const auto row = std::dynamic_pointer_cast<DriveUploadElement>(uploadElement);
    if (!row)
        return {nullptr, SimpleError::make(QStringLiteral("This item cannot be uploaded."))};
    // The parent is read when the upload starts; an upload row without a Drive parent leaves
    // parentId unset.
    const auto folder = std::dynamic_pointer_cast<DriveFileElement>(row->parent.lock());
    std::optional<QString> parentId;
    if (folder)
        parentId = folder->id;
    // The folder is held weakly: if it is gone when the upload ends, done still reports success,
    // but with no row.
    const std::weak_ptr<DriveFileElement> weakFolder = folder;
    return m_transfers->upload(
        fileUrl.toLocalFile(), row->name, row->mimeType, parentId, std::move(progress),
        [weakFolder, done](const QJsonObject &file, const TransferErrorPtr &error) {
            // An empty resource without an error counts as a failure, so done never gets a success
            // without a file.
            if (error || file.isEmpty()) {
                done(nullptr, error ? error : SimpleError::make(QStringLiteral("The upload got no answer.")));
                return;
            }
            const auto destination = weakFolder.lock();
            done(destination ? DriveFileElement::fromResource(file, destination) : nullptr, nullptr);
        });
}

void DriveService::listAllChildren(const std::shared_ptr<CloudFileElement> &folder, ListHandler done)
{
    const auto drive = std::dynamic_pointer_cast<DriveFileElement>(folder);
    // Failures are reported on a later event loop turn, so done never runs inside this call.
    if (!drive || !m_client) {
        if (done)
            QTimer::singleShot(
                0, this, [done] { done(SimpleError::make(QStringLiteral("The folder cannot be listed."))); });
        return;
    }
    // Built as an expansion, so a recent10 folder asks for pages of 10; fetching all pages below
    // joins them into one reply.
    const DriveQuery query = listingQuery(*drive, std::nullopt, true);
    const std::weak_ptr<bool> alive = m_alive;
    // Its own request, not the account's listing ticket: a search must not abandon it.
    m_client->execute(
        query,
        [this, alive, drive, done](const QJsonObject &result, const DriveError &error) {
            if (!alive.lock())
                return;
            if (error) {
                AppLog::log(QStringLiteral("Google list files error:\n") + error.localizedDescription());
                if (done)
                    done(error.toTransferError());
                return;
            }
            if (!result.value(QLatin1String("files")).isArray()) {
                if (done)
                    done(SimpleError::make(QStringLiteral("The folder listing could not be read.")));
                return;
            }
            // Replaces the folder's rows with the full listing, keeping its running uploads.
            applyListing(drive, std::nullopt, std::nullopt, result, {}, {});
            refreshFiles();
            if (done)
                done(nullptr);
        },
        true);
}

void DriveService::createFolder(const std::shared_ptr<CloudFileElement> &parent, const QString &name,
                                FolderHandler done)
{
    const auto folder = std::dynamic_pointer_cast<DriveFileElement>(parent);
    if (!folder || !m_client) {
        if (done)
            QTimer::singleShot(0, this, [done] {
                done(nullptr, SimpleError::make(QStringLiteral("The folder cannot be created.")));
            });
        return;
    }
    // A folder is a files.create with the folder MIME type and the parent's id as its only parent;
    // newFileQueryFields asks back the fields a new row needs.
    DriveQuery query =
        DriveQuery::filesCreate(QJsonObject {{QStringLiteral("name"), name},
                                             {QStringLiteral("mimeType"), DriveFileElement::folderMimeType},
                                             {QStringLiteral("parents"), QJsonArray {folder->id}}},
                                newFileQueryFields);
    const std::weak_ptr<DriveFileElement> weakFolder = folder;
    m_client->execute(query, [weakFolder, done](const QJsonObject &file, const DriveError &error) {
        if (!done)
            return;
        if (error) {
            AppLog::log(QStringLiteral("Google drive create file error:\n") + error.localizedDescription());
            done(nullptr, error.toTransferError());
            return;
        }
        const auto destination = weakFolder.lock();
        // If the parent row went away while the request ran, the folder exists on the server, but
        // done gets an error.
        if (!destination) {
            done(nullptr, SimpleError::make(QStringLiteral("The destination folder is gone.")));
            return;
        }
        done(DriveFileElement::fromResource(file, destination), nullptr);
    });
}
