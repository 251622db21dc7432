/*
 * Turns the Drive change log into sets of folder ids for a delegate. A start page token is fetched
 * and kept while the window is away; on return to the front listChanges() reads pages from it,
 * keeps newStartPageToken and follows nextPageToken. Each page's changed file ids are read back
 * for parents, mimeType and id, in one request or a batch, and report() passes the folders they
 * touch to the delegate, adding "root" once My Drive's real id is known.
 */
#include "drivechangesservice.h"

#include "driveclient.h"
#include "model/delegates.h"

#include <QJsonArray>

namespace {
const QString kFolderType = QStringLiteral("application/vnd.google-apps.folder");

// The folders a changed file asks to refresh: its parents, and itself when it is a folder.
void addFolders(const QJsonObject &file, QSet<QString> &folderIds)
{
    if (file.value(QLatin1String("mimeType")).toString() == kFolderType) {
        const QString id = file.value(QLatin1String("id")).toString();
        if (!id.isEmpty())
            folderIds.insert(id);
    }
    // A file without a parents array adds no parents, only itself when it is a folder; empty ids
    // are skipped.
    const QJsonArray parents = file.value(QLatin1String("parents")).toArray();
    for (const QJsonValue &parent : parents) {
        if (!parent.toString().isEmpty())
            folderIds.insert(parent.toString());
    }
}
} // namespace

DriveChangesService::DriveChangesService(DriveClient *client, QUuid accountId, QObject *parent)
    : QObject(parent)
    , m_client(client)
    , m_accountId(accountId)
{
}

void DriveChangesService::setDelegate(ChangesDelegate *delegate)
{
    m_delegate = delegate;
}

ChangesDelegate *DriveChangesService::delegate() const
{
    return m_delegate;
}

void DriveChangesService::setSearchingHook(std::function<bool()> searching)
{
    m_searching = std::move(searching);
}

void DriveChangesService::visibilityChanged(AppVisibility to)
{
    // Coming to the front with a token lists the changes since it; coming to the front without
    // one, or any other visibility change, fetches a new token that marks the current position.
    if (to == AppVisibility::front && m_startPageToken)
        listChanges(*m_startPageToken);
    else
        fetchStartPageToken();
}

void DriveChangesService::fetchStartPageToken(std::function<void()> completion)
{
    if (!m_client)
        return;
    QPointer<DriveChangesService> self(this);
    m_client->execute(
        DriveQuery::changesGetStartPageToken(),
        [self, completion = std::move(completion)](const QJsonObject &result, const DriveError &error) {
            // The QPointer drops answers that arrive after the service is gone; a failed request
            // keeps the stored token, while a reply without a string token clears it so the next
            // return fetches one.
            if (!self || error)
                return;
            const QJsonValue token = result.value(QLatin1String("startPageToken"));
            if (token.isString())
                self->m_startPageToken = token.toString();
            else
                self->m_startPageToken.reset();
            // Runs for each successful reply, whether or not it held a token.
            if (completion)
                completion();
        });
}

void DriveChangesService::listChanges(const QString &pageToken)
{
    if (!m_client)
        return;
    DriveQuery query = DriveQuery::changesList(pageToken);
    // These two parameters let the listing include changes in shared drives as well as My Drive.
    query.set(QStringLiteral("includeItemsFromAllDrives"), true);
    query.set(QStringLiteral("supportsAllDrives"), true);
    QPointer<DriveChangesService> self(this);
    m_client->execute(query, [self](const QJsonObject &result, const DriveError &error) {
        if (!self || error)
            return;
        // Each page is reported on its own as soon as it arrives.
        if (result.contains(QLatin1String("changes"))) {
            QStringList fileIds;
            const QJsonArray changes = result.value(QLatin1String("changes")).toArray();
            for (const QJsonValue &change : changes) {
                const QString fileId = change.toObject().value(QLatin1String("fileId")).toString();
                if (!fileId.isEmpty())
                    fileIds.append(fileId);
            }
            self->filesChanged(fileIds);
        }
        const QJsonValue newStart = result.value(QLatin1String("newStartPageToken"));
        // Replacing the stored token makes the next listing start after these changes; if a later
        // page fails, the token stays where it was and those changes come again next time.
        if (newStart.isString())
            self->m_startPageToken = newStart.toString();
        const QJsonValue next = result.value(QLatin1String("nextPageToken"));
        if (next.isString())
            self->listChanges(next.toString());
    });
}

void DriveChangesService::filesChanged(const QStringList &fileIds)
{
    // A page without changes has nothing to read and nothing to refresh.
    if (fileIds.isEmpty() || !m_client)
        return;
    QList<DriveQuery> queries;
    queries.reserve(fileIds.size());
    for (const QString &id : fileIds) {
        // Only the fields addFolders() reads are requested.
        DriveQuery query = DriveQuery::filesGet(id, QStringLiteral("parents,mimeType,id"));
        query.set(QStringLiteral("supportsAllDrives"), true);
        queries.append(query);
    }
    // Parents name My Drive by its real id; the first read also learns it, so that the delegate
    // can be told "root" as well.
    const bool askRoot = !m_rootFolderId;
    if (askRoot)
        queries.append(DriveQuery::filesGet(QStringLiteral("root"), QStringLiteral("id")));
    QPointer<DriveChangesService> self(this);
    // A single query means one changed file with My Drive's id already known, so no batch is
    // needed.
    if (queries.size() == 1) {
        m_client->execute(queries.first(), [self](const QJsonObject &file, const DriveError &error) {
            if (!self)
                return;
            QSet<QString> folderIds;
            // A failed read still reports, with an empty set.
            if (!error)
                addFolders(file, folderIds);
            self->report(folderIds);
        });
        return;
    }
    m_client->executeBatch(queries, [self, askRoot](QList<DriveBatchResult> results) {
        if (!self)
            return;
        // Results keep query order, so the last one answers the root lookup; failed file reads add
        // no folders.
        if (askRoot && !results.isEmpty()) {
            const DriveBatchResult root = results.takeLast();
            const QString id = root.body.value(QLatin1String("id")).toString();
            if (root.ok() && !id.isEmpty())
                self->m_rootFolderId = id;
        }
        QSet<QString> folderIds;
        for (const DriveBatchResult &result : std::as_const(results)) {
            if (result.ok())
                addFolders(result.body, folderIds);
        }
        self->report(folderIds);
    });
}

void DriveChangesService::report(QSet<QString> folderIds)
{
    // While there is no delegate or search results are showing, the change is dropped, not kept
    // for later.
    if (!m_delegate || (m_searching && m_searching()))
        return;
    // Once My Drive's id is learnt, a change under it reaches the delegate both under that id and
    // under "root".
    if (m_rootFolderId && folderIds.contains(*m_rootFolderId))
        folderIds.insert(QStringLiteral("root"));
    m_delegate->driveChangesArrived(m_accountId, folderIds);
}
