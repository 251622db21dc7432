/*
 * Carries out the Dropbox file operations of one account through DropboxClient. These are folder
 * listings (full, or incremental by cursor), search, deletes and moves (single calls, or batch
 * jobs polled until done), folder creation, and the transfer pipeline's downloads and uploads.
 * Listing, delete and move callbacks first lock a weak reference to m_alive and return once it has
 * expired with the service. Listings and moves edit the element tree directly and then ask the
 * file-service delegate to refresh. Per-item batch failures are gathered into one alert. The
 * account is held weakly and supplies the root element and the sort order.
 */
#include "dropboxservice.h"

#include "accounts/account.h"
#include "dropboxaccountelement.h"
#include "dropboxclient.h"
#include "dropboxfileelement.h"
#include "dropboxjob.h"
#include "dropboxuploadelement.h"
#include "model/delegates.h"
#include "model/dialogs.h"
#include "model/loadingelement.h"
#include "model/loadmoreelement.h"
#include "system/applog.h"
#include "transfers/simpleerror.h"
#include "transfers/transferpipeline.h"
#include "transfers/uploadelement.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QLocale>
#include <QTimer>

namespace {
// At most this many per-item reasons go into a failure alert. For example, 14 failures show 10
// lines and then "…and 4 more.".
constexpr int kMaxListedFailures = 10;

QString str(const QJsonObject &object, QLatin1String key)
{
    // A missing key or a non-string value gives an empty string, which callers treat as absent.
    return object.value(key).toString();
}

// The pipeline's handle on one client call; dropping it cancels the call.
class DropboxTransferRequest : public TransferRequest
{
public:
    // Destroying the request cancels the call, so the pipeline stops a transfer simply by dropping
    // its request.
    ~DropboxTransferRequest() override { cancel(); }
    void cancel() override
    {
        // The waiting connection is cut first, so no wait report reaches a request that is being
        // cancelled or destroyed.
        QObject::disconnect(m_waiting);
        m_ticket.cancel();
    }
    // Also forwards the job's waits before a retry to the pipeline.
    void setTicket(const DropboxTicket &ticket)
    {
        m_ticket = ticket;
        // When the ticket has no job, no waits are forwarded.
        if (DropboxJob *job = ticket.job())
            m_waiting = QObject::connect(job, &DropboxJob::waiting, job,
                                         [this](qint64 delayMs, const DropboxError &reason) {
                                             reportWaiting(delayMs, reason.description());
                                         });
    }

private:
    DropboxTicket m_ticket;
    QMetaObject::Connection m_waiting;
};

DropboxClient::ProgressHandler fractionOf(TransferBackend::ProgressHandler progress)
{
    // A null progress handler yields a null client handler rather than a wrapper.
    if (!progress)
        return {};
    return [progress = std::move(progress)](qint64 done, qint64 total) {
        // Byte counts become a fraction. For example, 3 MB of 4 MB reports 0.75. Reports with an
        // unknown total of 0 are dropped, and the clamp keeps a done count above the total at 1.0.
        if (total > 0)
            progress(std::clamp(double(done) / double(total), 0.0, 1.0));
    };
}

// The reason of one refused batch entry, from its failure union, in the words used for the
// same refusal of a single call.
QString failureReason(const QJsonObject &entryFailure)
{
    QJsonObject failure = entryFailure;
    // Move failures wrap the real reason in relocation_error, so it is unwrapped first.
    if (failure.value(QLatin1String(".tag")).toString() == QLatin1String("relocation_error"))
        failure = failure.value(QLatin1String("relocation_error")).toObject();
    QStringList tags;
    QJsonObject level = failure;
    // Walks the nested unions, collecting each .tag. For example,
    // {".tag":"path","path":{".tag":"not_found"}} yields "path/not_found". The walk stops at the
    // first level without a tag.
    while (!level.isEmpty()) {
        const QString tag = level.value(QLatin1String(".tag")).toString();
        if (tag.isEmpty())
            break;
        tags.append(tag);
        level = level.value(tag).toObject();
    }
    if (tags.isEmpty())
        return QStringLiteral("The service refused it.");
    // The tags and failure are rebuilt as the body of a 409 reply, so DropboxError words the entry
    // exactly as it would word a single call's error.
    const QJsonObject body {{QStringLiteral("error_summary"), tags.join(QLatin1Char('/'))},
                            {QStringLiteral("error"), failure}};
    const QString readable =
        DropboxError::fromHttp(409, QJsonDocument(body).toJson(QJsonDocument::Compact)).description();
    // When DropboxError knows only the generic wording, the raw tag path is shown instead.
    if (readable != TransferError::genericDescription())
        return readable;
    return QStringLiteral("The service refused it (") + tags.join(QLatin1Char('/')) + QLatin1Char(')');
}

bool isUploadRow(const FileElement *element)
{
    // Upload rows are kept through full listings and skipped by deletes, moves and incremental
    // updates.
    return dynamic_cast<const UploadElement *>(element) != nullptr;
}

std::shared_ptr<DropboxFileElement> childWithPath(const FileElement &folder, const QString &path)
{
    for (const FileElementPtr &child : folder.children) {
        auto dropbox = std::dynamic_pointer_cast<DropboxFileElement>(child);
        // The match ignores case, so a row stored under path_lower matches any casing of the same
        // path. The first match wins.
        if (dropbox && dropbox->path.compare(path, Qt::CaseInsensitive) == 0)
            return dropbox;
    }
    return nullptr;
}

// A changed entry of an incremental listing updates the row it already has.
void takeOver(DropboxFileElement &row, const DropboxFileElement &fresh)
{
    row.name = fresh.name;
    row.lastModifiedDate = fresh.lastModifiedDate;
    row.size = fresh.size;
    row.contentHash = fresh.contentHash;
    row.iconLink = fresh.iconLink;
    // The transfer size is only overwritten while no transfer is running, so an active transfer
    // keeps its own size.
    if (row.transferStatus.transferState() == TransferState::none)
        row.transferStatus.size = fresh.transferStatus.size;
}
} // namespace

DropboxService::DropboxService(DropboxClient *client, const QUuid &accountId_, QObject *parent)
    : QObject(parent)
    , accountId(accountId_)
    , m_client(client)
    , m_pipeline(std::make_unique<TransferPipeline>(this))
{
}

DropboxService::~DropboxService()
{
    *m_alive = false;
    // The search callback captures this without the alive check, so a pending search is cancelled
    // here.
    searchTicket.cancel();
    // The pipeline cancels its requests while the backend (this) still exists.
    m_pipeline.reset();
}

DropboxClient *DropboxService::client() const
{
    return m_client.data();
}

void DropboxService::setFileServiceDelegate(FileServiceDelegate *delegate)
{
    m_delegate = delegate;
}

void DropboxService::setTransferDelegate(TransferDelegate *delegate)
{
    m_pipeline->transferDelegate = delegate;
}

void DropboxService::setAccount(const std::shared_ptr<Account> &account)
{
    m_account = account;
}

std::shared_ptr<DropboxAccountElement> DropboxService::accountElement() const
{
    const auto owner = m_account.lock();
    // The result is null when the account is gone or its root is not a Dropbox account element.
    return owner ? std::dynamic_pointer_cast<DropboxAccountElement>(owner->rootElement) : nullptr;
}

Sort DropboxService::sort() const
{
    const auto owner = m_account.lock();
    // Without an account, sorting falls back to aZ.
    return owner ? owner->sort : Sort::aZ;
}

void DropboxService::refreshFiles()
{
    if (m_delegate)
        m_delegate->refreshFiles();
}

void DropboxService::loadChildren(const std::shared_ptr<DropboxFileElement> &folder,
                                  ChildrenCompletion completion)
{
    if (!folder)
        return;
    // A folder never listed has no cursor and gets a full listing. A folder with a cursor asks
    // only for changes since its last listing.
    listPage(folder, !folder->folderCursor.has_value(), std::move(completion), false, {});
}

void DropboxService::listPage(const std::shared_ptr<DropboxFileElement> &folder, bool fresh,
                              ChildrenCompletion completion, bool all,
                              std::function<void(const QString &error)> finished)
{
    // Shared failure path. It logs, drops the loading row, and still hands the current children to
    // completion and the description to finished, so neither caller is left waiting.
    auto fail = [folder, completion, finished](const QString &description) {
        AppLog::log(QStringLiteral("List files error:\n") + description);
        // A search's loading row is the search's to remove.
        const auto *root = dynamic_cast<const DropboxAccountElement *>(folder.get());
        if (!root || !root->isShowingSearch())
            folder->removeLoadingPlaceholder();
        if (completion)
            completion(folder->children.elements());
        if (finished)
            finished(description);
    };
    if (!m_client) {
        // The failure is deferred, so it arrives after listPage returns, as a real reply would.
        QTimer::singleShot(0, this,
                           [fail] { fail(QStringLiteral("The Dropbox account is not available.")); });
        return;
    }
    QString route;
    QJsonObject arg;
    if (fresh) {
        route = QStringLiteral("files/list_folder");
        // The root "/" is sent as an empty path, which is the form list_folder uses for the
        // account root.
        arg = {{QStringLiteral("path"), folder->path == QLatin1String("/") ? QString() : folder->path},
               {QStringLiteral("recursive"), false},
               {QStringLiteral("include_media_info"), false},
               {QStringLiteral("include_deleted"), false},
               {QStringLiteral("include_has_explicit_shared_members"), false},
               {QStringLiteral("include_mounted_folders"), true},
               {QStringLiteral("include_non_downloadable_files"), true}};
    } else {
        route = QStringLiteral("files/list_folder/continue");
        arg = {{QStringLiteral("cursor"), folder->folderCursor.value_or(QString())}};
    }
    // Each callback holds a weak reference to m_alive and returns once it has expired with the
    // service.
    const std::weak_ptr<bool> alive = m_alive;
    m_client->rpc(route, arg,
                  [this, alive, folder, fresh, completion, all, finished, fail](const QJsonObject &result,
                                                                                const DropboxError &error) {
                      if (!alive.lock())
                          return;
                      if (error) {
                          // The service forgot the cursor: the folder is listed again from scratch.
                          if (!fresh && error.tag() == QLatin1String("reset")) {
                              // The cursor is dropped before the relisting, so an error during it
                              // still leaves the folder marked for a full listing next time.
                              folder->folderCursor.reset();
                              listPage(folder, true, completion, all, finished);
                              return;
                          }
                          fail(error.description());
                          return;
                      }
                      // While the account shows search results its listing waits aside; the
                      // listing's changes go there.
                      auto *root = dynamic_cast<DropboxAccountElement *>(folder.get());
                      const bool aside = root && root->cachedChildren;
                      if (aside)
                          std::swap(root->children, *root->cachedChildren);
                      if (fresh) {
                          // A full listing rebuilds the children from scratch, keeping only the
                          // upload rows.
                          QList<FileElementPtr> kept;
                          for (const FileElementPtr &child : folder->children) {
                              if (isUploadRow(child.get()))
                                  kept.append(child);
                          }
                          folder->children.setElements(kept);
                      }
                      for (const QJsonValue &value : result.value(QLatin1String("entries")).toArray()) {
                          const QJsonObject entry = value.toObject();
                          // A deleted entry removes the row with its path_lower, unless that row
                          // is an upload row. Only when no row matches, including when path_lower
                          // is missing, is a child removed by name.
                          if (str(entry, QLatin1String(".tag")) == QLatin1String("deleted")) {
                              const QString lower = str(entry, QLatin1String("path_lower"));
                              const auto row = lower.isEmpty() ? nullptr : childWithPath(*folder, lower);
                              if (row && !isUploadRow(row.get()))
                                  folder->FileElement::removeChild(row);
                              else if (!row)
                                  folder->FileElement::removeChild(str(entry, QLatin1String("name")));
                              continue;
                          }
                          const auto element = DropboxFileElement::fromMetadata(entry, folder);
                          // An entry with an existing row updates that row in place, so its
                          // expansion and children survive. Upload rows are left untouched.
                          if (const auto existing = childWithPath(*folder, element->path)) {
                              if (!isUploadRow(existing.get()))
                                  takeOver(*existing, *element);
                              continue;
                          }
                          folder->FileElement::removeChild(element);
                          folder->appendChild(element);
                      }
                      // Sorting runs once per page, inside the swap, so the real listing is the
                      // one sorted.
                      folder->FileElement::sortChildren(sort());
                      if (aside)
                          std::swap(root->children, *root->cachedChildren);
                      // The cursor is stored after every page, so the next page or the next
                      // refresh continues from here.
                      folder->folderCursor = str(result, QLatin1String("cursor"));
                      // While has_more is set, completion receives the partial list and the next
                      // page follows with the new cursor. For example, three pages give three
                      // completion calls and a single finished call at the end.
                      if (result.value(QLatin1String("has_more")).toBool()) {
                          if (completion)
                              completion(folder->children.elements());
                          listPage(folder, false, completion, all, finished);
                          return;
                      }
                      if (completion)
                          completion(folder->children.elements());
                      if (finished)
                          finished({});
                  });
}

void DropboxService::refreshExpandedFolders()
{
    const auto root = accountElement();
    // Refreshes happen only for an enabled, expanded account that is not searching.
    if (!root || !root->enabled() || root->hasSearchText() || !root->isExpanded())
        return;
    // A breadth-first walk of expanded folders. Only folders with a cursor, meaning ones listed
    // before, are refreshed. Each folder's descendants are taken from its current children, before
    // its own reload answers.
    QList<std::shared_ptr<DropboxFileElement>> folders {root};
    while (!folders.isEmpty()) {
        const auto folder = folders.takeFirst();
        if (folder->folderCursor)
            loadChildren(folder, [this](const FileElementList &) { refreshFiles(); });
        for (const FileElementPtr &child : folder->children) {
            auto dropbox = std::dynamic_pointer_cast<DropboxFileElement>(child);
            if (dropbox && dropbox->isFolder && dropbox->isExpanded() && !isUploadRow(dropbox.get()))
                folders.append(dropbox);
        }
    }
}

void DropboxService::search(const std::shared_ptr<DropboxAccountElement> &root, const QString &text,
                            bool quick, const QString &pageToken)
{
    if (!root || !m_client)
        return;
    // Any earlier search is cancelled, so only the latest query's results land.
    searchTicket.cancel();
    // A non-empty page token continues an earlier search with search/continue_v2. Otherwise a
    // fresh search_v2 runs with quick or full options.
    const bool more = !pageToken.isEmpty();
    QString route;
    QJsonObject arg;
    if (more) {
        route = QStringLiteral("files/search/continue_v2");
        arg = {{QStringLiteral("cursor"), pageToken}};
    } else {
        route = QStringLiteral("files/search_v2");
        arg = {{QStringLiteral("query"), text},
               {QStringLiteral("options"),
                quick ? DropboxAccountElement::quickSearchOptions() : DropboxAccountElement::searchOptions()},
               {QStringLiteral("match_field_options"),
                QJsonObject {{QStringLiteral("include_highlights"), false}}}};
    }
    const std::weak_ptr<DropboxFileElement> weak = root;
    searchTicket = m_client->rpc(
        route, arg, [this, weak, text, more](const QJsonObject &result, const DropboxError &error) {
            // The ticket is tied to the account element. Once that element is gone, the result is
            // dropped.
            const auto self = std::static_pointer_cast<DropboxAccountElement>(weak.lock());
            if (!self)
                return;
            if (error) {
                AppLog::log(QStringLiteral("Dropbox search error:\n") + error.description());
                self->removeLoadingPlaceholder();
                refreshFiles();
                return;
            }
            // A continued page keeps the earlier matches and only drops the loading row. A new
            // search replaces all children.
            if (more)
                self->removeLoadingPlaceholder();
            else
                self->children.setElements({});
            for (const QJsonValue &value : result.value(QLatin1String("matches")).toArray()) {
                QJsonObject metadata = value.toObject().value(QLatin1String("metadata")).toObject();
                // search_v2 wraps the metadata in a {".tag": "metadata", "metadata": ...} union.
                if (metadata.value(QLatin1String("metadata")).isObject())
                    metadata = metadata.value(QLatin1String("metadata")).toObject();
                if (metadata.isEmpty())
                    continue;
                self->FileElement::appendChild(DropboxFileElement::fromMetadata(metadata, self));
            }
            const QString cursor = str(result, QLatin1String("cursor"));
            // When more matches exist, a LoadMoreElement row is appended carrying the cursor and
            // query text a continued search needs.
            if (result.value(QLatin1String("has_more")).toBool() && !cursor.isEmpty())
                self->FileElement::appendChild(std::make_shared<LoadMoreElement>(cursor, text, self));
            refreshFiles();
        });
}

void DropboxService::alertFailures(const QString &failureVerb, const QStringList &lines, qsizetype total,
                                   const QString &singleName)
{
    Dialogs *dialogs = Dialogs::instance();
    if (!dialogs || lines.isEmpty())
        return;
    QString title;
    // One failure gives a title such as “a.txt” could not be deleted. Several give, for example,
    // "3 of 5 items could not be deleted." with locale-formatted numbers.
    if (lines.size() == 1)
        title = QStringLiteral("\u201C") + singleName + QStringLiteral("\u201D ") + failureVerb
            + QLatin1Char('.');
    else
        title = QLocale().toString(lines.size()) + QStringLiteral(" of ") + QLocale().toString(total)
            + QStringLiteral(" items ") + failureVerb + QLatin1Char('.');
    QStringList text = lines.mid(0, kMaxListedFailures);
    if (lines.size() > kMaxListedFailures)
        text.append(QStringLiteral("\u2026and ") + QLocale().toString(lines.size() - kMaxListedFailures)
                    + QStringLiteral(" more."));
    dialogs->alert(title, text.join(QLatin1Char('\n')), QStringLiteral("OK"));
}

void DropboxService::remove(const FileElementList &elements, bool confirmed)
{
    // An empty selection does nothing. A confirmed selection is deleted at once. Otherwise the
    // delegate asks first, and without a delegate nothing happens.
    if (elements.isEmpty())
        return;
    if (confirmed) {
        deleteElements(elements);
        return;
    }
    if (!m_delegate)
        return;
    // The QPointer lets the confirmation callback see whether the service was destroyed while the
    // dialog was open.
    QPointer<DropboxService> self(this);
    m_delegate->confirmRemoval(elements, accountId, false, [self, elements] {
        if (self)
            self->deleteElements(elements);
    });
}

void DropboxService::deleteElements(const FileElementList &elements)
{
    FileElementList dropbox;
    for (const FileElementPtr &element : elements) {
        // Only Dropbox rows that are not upload rows reach the service, and the rest are silently
        // ignored.
        if (dynamic_cast<DropboxFileElement *>(element.get()) && !isUploadRow(element.get()))
            dropbox.append(element);
    }
    if (dropbox.isEmpty() || !m_client)
        return;
    const std::weak_ptr<bool> alive = m_alive;
    // A single item uses delete_v2. Its success is turned into a one-entry result array tagged
    // success, so finishDelete handles both paths alike.
    if (dropbox.size() == 1) {
        const auto element = std::static_pointer_cast<DropboxFileElement>(dropbox.first());
        // The row goes only once the service has deleted the item.
        m_client->rpc(
            QStringLiteral("files/delete_v2"), {{QStringLiteral("path"), element->path}},
            [this, alive, dropbox](const QJsonObject &, const DropboxError &error) {
                if (!alive.lock())
                    return;
                if (error) {
                    AppLog::log(QStringLiteral("Delete single dropbox file error:\n") + error.description());
                    finishDelete(dropbox, {}, error.description());
                    return;
                }
                finishDelete(dropbox,
                             QJsonArray {QJsonObject {{QStringLiteral(".tag"), QStringLiteral("success")}}},
                             {});
            });
        return;
    }
    // Several items go through delete_batch, which launches a job that followJob polls until it
    // completes.
    QJsonArray entries;
    for (const FileElementPtr &element : dropbox)
        entries.append(
            QJsonObject {{QStringLiteral("path"), static_cast<DropboxFileElement &>(*element).path}});
    m_client->rpc(
        QStringLiteral("files/delete_batch"), {{QStringLiteral("entries"), entries}},
        [this, alive, dropbox](const QJsonObject &launch, const DropboxError &error) {
            if (!alive.lock())
                return;
            if (error) {
                AppLog::log(QStringLiteral("Batch delete dropbox files error:\n") + error.description());
                finishDelete(dropbox, {}, error.description());
                return;
            }
            followJob(QStringLiteral("files/delete_batch/check"), launch,
                      [this, dropbox](const QJsonArray &results, const QString &jobError) {
                          if (!jobError.isEmpty())
                              AppLog::log(QStringLiteral("Batch delete dropbox files error:\n") + jobError);
                          finishDelete(dropbox, results, jobError);
                      });
        });
}

void DropboxService::finishDelete(const FileElementList &elements, const QJsonArray &results,
                                  const QString &error)
{
    FileElementList removed;
    QStringList lines;
    QString firstName;
    // Results match elements by position. After an overall error the results are empty, so at()
    // returns an undefined value, every element gets that error, and nothing is removed.
    for (qsizetype i = 0; i < elements.size(); ++i) {
        const QJsonObject result = results.at(i).toObject();
        if (error.isEmpty() && str(result, QLatin1String(".tag")) == QLatin1String("success")) {
            removed.append(elements.at(i));
            continue;
        }
        QString reason = error;
        // An entry missing from a shorter results array reads as "The service gave no answer for
        // it.".
        if (reason.isEmpty())
            reason = result.isEmpty() ? QStringLiteral("The service gave no answer for it.")
                                      : failureReason(result.value(QLatin1String("failure")).toObject());
        if (lines.isEmpty())
            firstName = elements.at(i)->name;
        lines.append(elements.at(i)->name + QStringLiteral(": ") + reason);
    }
    // The failure alert comes first. Only the rows the service confirmed deleted are then removed
    // through the delegate.
    alertFailures(QStringLiteral("could not be deleted"), lines, elements.size(), firstName);
    if (!removed.isEmpty() && m_delegate)
        m_delegate->elementsRemoved(removed);
}

void DropboxService::followJob(const QString &checkRoute, const QJsonObject &launch,
                               std::function<void(const QJsonArray &, const QString &)> done, int polls)
{
    const QString tag = str(launch, QLatin1String(".tag"));
    // A launch may already be complete. Its entries sit either at the top level or inside a
    // "complete" object, depending on the route.
    if (tag == QLatin1String("complete")) {
        QJsonArray entries = launch.value(QLatin1String("entries")).toArray();
        if (entries.isEmpty() && launch.value(QLatin1String("complete")).isObject())
            entries =
                launch.value(QLatin1String("complete")).toObject().value(QLatin1String("entries")).toArray();
        done(entries, {});
        return;
    }
    if (tag == QLatin1String("failed")) {
        done({}, failureReason(launch.value(QLatin1String("failed")).toObject()));
        return;
    }
    QString jobId = str(launch, QLatin1String("async_job_id"));
    if (jobId.isEmpty())
        jobId = launch.value(QLatin1String("job_id")).toString();
    // Any tag other than complete, failed, async_job_id or in_progress is unreadable and ends the
    // job.
    if (tag != QLatin1String("async_job_id") && tag != QLatin1String("in_progress")) {
        done({}, QStringLiteral("The service's answer could not be read."));
        return;
    }
    // Polling gives up after maxJobPolls checks, or once the client is gone.
    if (polls >= maxJobPolls || !m_client) {
        done({}, QStringLiteral("The service did not finish in time."));
        return;
    }
    const std::weak_ptr<bool> alive = m_alive;
    // The first check runs immediately, and later ones every jobPollIntervalMs.
    QTimer::singleShot(polls == 0 ? 0 : jobPollIntervalMs, this, [=, this] {
        if (!alive.lock() || !m_client)
            return;
        m_client->rpc(checkRoute, {{QStringLiteral("async_job_id"), jobId}},
                      [=, this](const QJsonObject &status, const DropboxError &error) {
                          if (!alive.lock())
                              return;
                          if (error) {
                              done({}, error.description());
                              return;
                          }
                          QJsonObject next = status;
                          // An in_progress status carries no job id, so the id is inserted again
                          // for the next round to read.
                          if (str(status, QLatin1String(".tag")) == QLatin1String("in_progress"))
                              next.insert(QStringLiteral("async_job_id"), jobId);
                          followJob(checkRoute, next, done, polls + 1);
                      });
    });
}

void DropboxService::moveElements(const FileElementList &elements,
                                  const std::shared_ptr<DropboxFileElement> &destination)
{
    if (elements.isEmpty() || !destination || !m_client)
        return;
    QList<std::shared_ptr<DropboxFileElement>> all;
    // The paths of folders being moved are collected, so contents moving with them can be skipped.
    QStringList folderPaths;
    for (const FileElementPtr &element : elements) {
        auto dropbox = std::dynamic_pointer_cast<DropboxFileElement>(element);
        if (!dropbox || isUploadRow(dropbox.get()))
            continue;
        all.append(dropbox);
        if (dropbox->isFolder)
            folderPaths.append(dropbox->path);
    }
    QList<std::shared_ptr<DropboxFileElement>> moved;
    QJsonArray entries;
    for (const auto &element : all) {
        // An element inside a folder that moves too travels with it.
        bool inside = false;
        // rebasedPath returns a value exactly when the element lies under that folder, and the
        // equality test excludes the folder itself. For example, moving "/a" and "/a/b.txt" sends
        // only "/a".
        for (const QString &folder : folderPaths) {
            if (folder.compare(element->path, Qt::CaseInsensitive) != 0
                && DropboxFileElement::rebasedPath(element->path, folder, folder))
                inside = true;
        }
        if (inside)
            continue;
        const QString to = DropboxFileElement::childPath(destination->path, element->name);
        // An element whose target path equals its current path, ignoring case, is already in the
        // destination and is not sent.
        if (to.compare(element->path, Qt::CaseInsensitive) == 0)
            continue;
        moved.append(element);
        entries.append(
            QJsonObject {{QStringLiteral("from_path"), element->path}, {QStringLiteral("to_path"), to}});
    }
    if (moved.isEmpty())
        return;
    const std::weak_ptr<bool> alive = m_alive;
    // Results match moved elements by index. After an overall error every element fails with that
    // reason. A success takes the service's name and path_lower, or a computed path when
    // path_lower is missing.
    auto apply = [this, moved, destination](const QJsonArray &results, const QString &error) {
        QStringList lines;
        QString firstName;
        bool any = false;
        for (qsizetype i = 0; i < moved.size(); ++i) {
            const auto &element = moved.at(i);
            const QJsonObject result = results.at(i).toObject();
            if (!error.isEmpty() || str(result, QLatin1String(".tag")) != QLatin1String("success")) {
                const QString reason = !error.isEmpty() ? error
                    : result.isEmpty()                  ? QStringLiteral("The service gave no answer for it.")
                                       : failureReason(result.value(QLatin1String("failure")).toObject());
                AppLog::log(QStringLiteral("Move dropbox files error:\n") + element->name
                            + QStringLiteral(": ") + reason);
                if (lines.isEmpty())
                    firstName = element->name;
                lines.append(element->name + QStringLiteral(": ") + reason);
                continue;
            }
            const QJsonObject metadata = result.value(QLatin1String("success")).toObject();
            QString newPath = str(metadata, QLatin1String("path_lower"));
            if (newPath.isEmpty())
                newPath = DropboxFileElement::childPath(destination->path, element->name);
            if (!metadata.isEmpty())
                element->name = str(metadata, QLatin1String("name")).isEmpty()
                    ? element->name
                    : str(metadata, QLatin1String("name"));
            // updatePath also rewrites every descendant's path and clears folder cursors, so moved
            // folders relist from scratch.
            element->updatePath(element->path, newPath);
            // The element is detached from its old parent before it is appended to the destination
            // and adopts that parent's service and account.
            if (const FileElementPtr oldParent = element->parent.lock())
                oldParent->removeChild(element);
            destination->appendChild(element);
            element->adoptParent(destination);
            any = true;
        }
        alertFailures(QStringLiteral("could not be moved"), lines, moved.size(), firstName);
        if (any) {
            destination->FileElement::sortChildren(sort());
            refreshFiles();
        }
    };
    // With autorename false, a name already taken at the destination fails that entry instead of
    // producing a renamed copy.
    m_client->rpc(QStringLiteral("files/move_batch_v2"),
                  {{QStringLiteral("entries"), entries},
                   {QStringLiteral("autorename"), false},
                   {QStringLiteral("allow_ownership_transfer"), false}},
                  [this, alive, apply](const QJsonObject &launch, const DropboxError &error) {
                      if (!alive.lock())
                          return;
                      if (error) {
                          AppLog::log(QStringLiteral("Move dropbox files error:\n") + error.description());
                          apply({}, error.description());
                          return;
                      }
                      followJob(QStringLiteral("files/move_batch/check_v2"), launch, apply);
                  });
}

TransferBackend::Started DropboxService::download(const std::shared_ptr<CloudFileElement> &element,
                                                  const QString &filePath, ProgressHandler progress,
                                                  DownloadHandler done)
{
    const auto dropbox = std::dynamic_pointer_cast<DropboxFileElement>(element);
    // Folders and non-Dropbox elements are refused synchronously, with the error returned in
    // Started and no request.
    if (!dropbox || dropbox->isFolder)
        return {nullptr, SimpleError::make(QStringLiteral("This item cannot be downloaded."))};
    if (!m_client)
        return {nullptr, SimpleError::make(QStringLiteral("The Dropbox account is not available."))};
    // The request owns the ticket, so dropping it cancels the download.
    auto request = std::make_shared<DropboxTransferRequest>();
    request->setTicket(m_client->download(dropbox->path, filePath, fractionOf(std::move(progress)),
                                          [done](const QJsonObject &, const DropboxError &error) {
                                              // A null error means success.
                                              done(error ? error.toTransferError() : nullptr);
                                          }));
    return {request, nullptr};
}

std::shared_ptr<CloudFileElement>
DropboxService::makeUploadElement(const std::shared_ptr<CloudFileElement> &folder, const QUrl &fileUrl)
{
    const auto destination = std::dynamic_pointer_cast<DropboxFileElement>(folder);
    if (!destination)
        return nullptr;
    return std::make_shared<DropboxUploadElement>(fileUrl, destination);
}

TransferBackend::Started DropboxService::upload(const std::shared_ptr<CloudFileElement> &uploadElement,
                                                const QUrl &fileUrl, ProgressHandler progress,
                                                UploadHandler done)
{
    const auto row = std::dynamic_pointer_cast<DropboxUploadElement>(uploadElement);
    if (!row)
        return {nullptr, SimpleError::make(QStringLiteral("This item cannot be uploaded."))};
    if (!m_client)
        return {nullptr, SimpleError::make(QStringLiteral("The Dropbox account is not available."))};
    const auto folder = std::dynamic_pointer_cast<DropboxFileElement>(row->parent.lock());
    // If the parent folder is gone, the empty folder path counts as "/", and the file goes to the
    // account root.
    const QString target = DropboxFileElement::childPath(folder ? folder->path : QString(), row->name);
    // Mode add with autorename means an existing name yields a renamed copy rather than an
    // overwrite.
    const QJsonObject commit {{QStringLiteral("path"), target},
                              {QStringLiteral("mode"), QStringLiteral("add")},
                              {QStringLiteral("autorename"), true},
                              {QStringLiteral("mute"), false},
                              {QStringLiteral("strict_conflict"), false}};
    const std::weak_ptr<DropboxFileElement> weakFolder = folder;
    auto request = std::make_shared<DropboxTransferRequest>();
    request->setTicket(m_client->upload(
        fileUrl.toLocalFile(), commit, fractionOf(std::move(progress)),
        [weakFolder, done](const QJsonObject &metadata, const DropboxError &error) {
            // A reply with neither an error nor metadata is still treated as a failure.
            if (error || metadata.isEmpty()) {
                done(nullptr,
                     error ? error.toTransferError()
                           : SimpleError::make(QStringLiteral("The upload got no answer.")));
                return;
            }
            const auto destination = weakFolder.lock();
            // If the folder vanished during the upload, success is reported with no element.
            done(destination ? DropboxFileElement::fromMetadata(metadata, destination) : nullptr, nullptr);
        }));
    return {request, nullptr};
}

void DropboxService::listAllChildren(const std::shared_ptr<CloudFileElement> &folder, ListHandler done)
{
    const auto dropbox = std::dynamic_pointer_cast<DropboxFileElement>(folder);
    if (!dropbox) {
        if (done)
            QTimer::singleShot(
                0, this, [done] { done(SimpleError::make(QStringLiteral("The folder cannot be listed."))); });
        return;
    }
    // Follows every page without per-page completion, refreshes the view once, and turns an error
    // string into a SimpleError.
    listPage(dropbox, !dropbox->folderCursor.has_value(), {}, true, [this, done](const QString &error) {
        refreshFiles();
        if (done)
            done(error.isEmpty() ? nullptr : SimpleError::make(error));
    });
}

void DropboxService::createFolder(const std::shared_ptr<CloudFileElement> &parent, const QString &name,
                                  FolderHandler done)
{
    const auto folder = std::dynamic_pointer_cast<DropboxFileElement>(parent);
    if (!folder || !m_client) {
        if (done)
            QTimer::singleShot(0, this, [done] {
                done(nullptr, SimpleError::make(QStringLiteral("The folder cannot be created.")));
            });
        return;
    }
    const std::weak_ptr<DropboxFileElement> weakFolder = folder;
    m_client->rpc(QStringLiteral("files/create_folder_v2"),
                  {{QStringLiteral("path"), DropboxFileElement::childPath(folder->path, name)},
                   {QStringLiteral("autorename"), true}},
                  [weakFolder, done](const QJsonObject &result, const DropboxError &error) {
                      // Without a handler the outcome, errors included, is dropped unlogged.
                      if (!done)
                          return;
                      if (error) {
                          AppLog::log(QStringLiteral("Dropbox create dir error:\n") + error.description());
                          done(nullptr, error.toTransferError());
                          return;
                      }
                      const auto destination = weakFolder.lock();
                      if (!destination) {
                          done(nullptr, SimpleError::make(QStringLiteral("The destination folder is gone.")));
                          return;
                      }
                      // The create_folder_v2 reply nests the new folder's metadata under
                      // "metadata".
                      done(DropboxFileElement::fromMetadata(
                               result.value(QLatin1String("metadata")).toObject(), destination),
                           nullptr);
                  });
}
