/*
 * Runs the downloads and uploads of cloud elements through one TransferBackend, with at most
 * numConcurrentTransfers running in each direction and the rest waiting in a queue. Each queue
 * entry keeps the status id (its episode) from when it was queued, so a result or entry that
 * outlives a clear or restart is dropped. A download writes into a hidden .part file next to its
 * destination and is renamed into place when it succeeds. An upload shows a row that is swapped
 * for the element built from the service's reply. A folder download first lists the folder, then
 * queues its children. A folder upload creates the remote folder, then walks the local entries,
 * and the whole tree shares one UploadLedger. Backend callbacks hold a weak pointer to m_alive, so
 * once the pipeline is gone they do nothing.
 */
#include "transferpipeline.h"

#include "cloudfileelement.h"
#include "downloadpaths.h"
#include "folderuploadelement.h"
#include "model/delegates.h"
#include "settings/defaults.h"
#include "simpleerror.h"
#include "transfertracking.h"
#include "uploadelement.h"
#include "uploadledger.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>

namespace {
// A dangling symbolic link counts as taken: exists() follows the link and would report false, yet
// the name cannot be used.
bool taken(const QString &path)
{
    const QFileInfo info(path);
    return info.exists() || info.isSymLink();
}

// Creates a new hidden, empty file next to `destination` for the bytes to arrive in.
QString createPartialFile(const QString &destination, QString *failure)
{
    // The leading dot hides the file, and the name is cut to 80 characters, so "report.pdf"
    // becomes ".report.pdf.<random hex>.part".
    const QFileInfo target(destination);
    const QString stem = QStringLiteral(".") + target.fileName().left(80) + QLatin1Char('.');
    // Up to 16 random names are tried; only a collision with an existing path leads to another
    // try.
    for (int attempt = 0; attempt < 16; ++attempt) {
        const QString path = target.absolutePath() + QLatin1Char('/') + stem
            + QString::number(QRandomGenerator::global()->generate(), 16) + QStringLiteral(".part");
        QFile file(path);
        // NewOnly makes open fail on any existing path, so no file is ever truncated; the QFile
        // closes on return and leaves the empty file the backend's download expects.
        if (file.open(QIODevice::WriteOnly | QIODevice::NewOnly))
            return path;
        // Open failed with nothing at that path, so the cause is not a collision (a missing folder
        // or no permission) and another name would not help.
        if (!taken(path)) {
            *failure = QStringLiteral("Unable to write in ") + target.absolutePath() + QStringLiteral(": ")
                + file.errorString();
            return QString();
        }
    }
    *failure = QStringLiteral("Unable to create a file in ") + target.absolutePath();
    return QString();
}

QString fromStd(const std::filesystem::path &path)
{
    // Decodes the native path bytes with Qt's file-name decoding, the reverse of the
    // QFile::encodeName used to build the paths.
    return QFile::decodeName(QByteArray(path.c_str()));
}

QString describe(const std::error_code &error)
{
    return QString::fromLocal8Bit(error.message());
}

// Every upload row has its own identity, even for one local file uploaded twice into one folder:
// rows are found and removed by id.
QString newUploadRowId(const QUrl &url)
{
    static quint64 counter = 0;
    return url.toString(QUrl::FullyEncoded) + QStringLiteral("#upload-") + QString::number(++counter);
}

std::shared_ptr<UploadLedger> ledgerFor(const QUrl &url, std::shared_ptr<UploadLedger> ledger)
{
    // A passed ledger is shared with the caller; without one, a new ledger rooted at the URL's
    // local path is made.
    return ledger ? std::move(ledger) : std::make_shared<UploadLedger>(url.toLocalFile());
}
} // namespace

// Keeps only a weak reference to the pipeline's alive flag, so holding the ref does not keep the
// pipeline alive.
TransferPipelineRef::TransferPipelineRef(TransferPipeline *pipeline)
    : m_pipeline(pipeline)
    , m_alive(pipeline ? pipeline->m_alive : nullptr)
{
}

TransferPipeline *TransferPipelineRef::get() const
{
    const auto alive = m_alive.lock();
    // Null once the flag is freed, and also during teardown, because the destructor sets the flag
    // to false before it cancels anything.
    return alive && *alive ? m_pipeline : nullptr;
}

// A limit of 0 or less means the setting decides; the result is at least 1, so the setting 0 still
// gives 1, and a limit of 3 gives 3.
TransferPipeline::TransferPipeline(TransferBackend *backend, qint64 limit)
    : numConcurrentTransfers(std::max<qint64>(1, limit > 0 ? limit : Defaults::numConcurrentTransfers()))
    , m_backend(backend)
{
}

TransferPipeline::~TransferPipeline()
{
    *m_alive = false;
    // Running requests are cancelled and each download's partial file is removed; queued entries
    // are left alone and never start.
    for (auto &[element, running] : m_runningDownloads) {
        running.request->cancel();
        QFile::remove(running.partialFile);
    }
    // Uploads have no partial file to remove.
    for (auto &[element, running] : m_runningUploads)
        running.request->cancel();
}

bool TransferPipeline::isRunning(const CloudFileElement *element) const
{
    // Both maps are keyed by the element's raw pointer.
    return m_runningDownloads.count(element) || m_runningUploads.count(element);
}

void TransferPipeline::refreshFiles()
{
    if (transferDelegate)
        transferDelegate->refreshFiles();
}

void TransferPipeline::noteTakenBack(const CloudPtr &element)
{
    // Walks up through each ancestor that is still active and tells it one child was withdrawn;
    // the walk stops at the first inactive or non-cloud ancestor.
    auto folder = std::dynamic_pointer_cast<CloudFileElement>(element->parent.lock());
    while (folder && folder->transferStatus.isActive()) {
        folder->transferStatus.noteChildTakenBack();
        folder = std::dynamic_pointer_cast<CloudFileElement>(folder->parent.lock());
    }
}

void TransferPipeline::failBeforeStart(const CloudPtr &element, const TransferErrorPtr &error)
{
    // The status is finished before the parent is updated, so the parent sees this child as ended.
    element->transferStatus.finish(error);
    element->updateParentTransferStatus();
    element->refreshRow();
}

// Downloads

void TransferPipeline::startDownload(const CloudPtr &element)
{
    // The cap counts the distinct element ids in inProgressDownloads. A queued entry keeps the
    // current status id; if the element is later cleared and queued again, the old entry is stale
    // and startNextDownload skips it.
    if (inProgressDownloads.size() < numConcurrentTransfers)
        beginDownload(element);
    else
        downloadQueue.enqueue({element, element->transferStatus.id});
}

void TransferPipeline::beginDownload(const CloudPtr &element)
{
    TransferStatus &status = element->transferStatus;
    // With no destination the download fails at once and no partial file is made.
    if (!status.destURL) {
        failBeforeStart(element, SimpleError::make(QStringLiteral("Unable to access download directory")));
        return;
    }
    const QString folder = QFileInfo(status.destURL->toLocalFile()).absolutePath();
    const std::optional<QUrl> downloads = DownloadPaths::downloadsDirectory();
    // Only the Downloads folder itself is created here; any other destination folder must already
    // exist, or createPartialFile fails.
    if (downloads && QDir::cleanPath(downloads->toLocalFile()) == folder)
        QDir().mkpath(folder); // a new account may have no Downloads folder yet
    QString failure;
    // The partial file sits in the destination's own folder, so land only has to rename it.
    const QString partial = createPartialFile(status.destURL->toLocalFile(), &failure);
    if (partial.isEmpty()) {
        failBeforeStart(element, SimpleError::make(failure));
        return;
    }
    // The progress and waiting callbacks hold the element weakly. The done callback holds it
    // strongly, so endDownload can still clear the running entry after the tree has dropped the
    // element.
    const std::weak_ptr<bool> alive = m_alive;
    const std::weak_ptr<CloudFileElement> weakElement = element;
    TransferBackend::Started started = m_backend->download(
        element, partial,
        [alive, weakElement](double fraction) {
            if (alive.lock())
                if (const auto e = weakElement.lock())
                    e->reportProgress(fraction);
        },
        [this, alive, element](const TransferErrorPtr &error) {
            if (alive.lock())
                endDownload(element, error);
        });
    // The backend refused to start: the empty partial file goes, and the backend's own error is
    // used when it gave one.
    if (!started.request) {
        QFile::remove(partial);
        failBeforeStart(element,
                        started.error ? started.error
                                      : SimpleError::make(QStringLiteral("The download could not start.")));
        return;
    }
    started.request->onWaiting = [alive, weakElement](qint64 delayMs, const QString &reason) {
        if (alive.lock())
            if (const auto e = weakElement.lock())
                e->reportWaiting(delayMs, reason);
    };
    // Running keeps the request, the element id (the key in inProgressDownloads), the partial path
    // and the episode the result must match.
    m_runningDownloads[element.get()] = Running {started.request, element->id, partial, status.id};
    status.downloadRequest = started.request;
    inProgressDownloads.insert(element->id);
}

void TransferPipeline::startNextDownload()
{
    // Keeps dequeuing until an entry really starts; stale entries are skipped. An entry that fails
    // before starting (not running after beginDownload) also moves on to the next, so one bad
    // entry does not stall the queue.
    while (const std::optional<Entry> next = downloadQueue.dequeue()) {
        const CloudPtr &element = next->element;
        const TransferStatus &status = element->transferStatus;
        if (status.id != next->episode || status.transferState() != TransferState::queued
            || isRunning(element.get()))
            continue;
        beginDownload(element);
        if (isRunning(element.get()))
            return;
    }
}

void TransferPipeline::downloadFinished(const QString &id)
{
    // Frees the slot first, then fills it from the queue.
    inProgressDownloads.remove(id);
    startNextDownload();
}

TransferErrorPtr TransferPipeline::land(TransferStatus &status, const QString &partialFile)
{
    QString destination = status.destURL->toLocalFile();
    // With an exact destination, std::rename replaces any file already there in one step; on
    // failure the errno text becomes the error and the partial file is removed.
    if (status.destinationIsExact()) {
        // The caller named this file: it replaces whatever is there, atomically.
        if (std::rename(QFile::encodeName(partialFile).constData(),
                        QFile::encodeName(destination).constData())
            != 0) {
            const QString failure = QString::fromLocal8Bit(std::strerror(errno));
            QFile::remove(partialFile);
            return SimpleError::make(failure);
        }
        return nullptr;
    }
    // A chosen name may have been taken while the bytes arrived: never overwrite, take the next.
    const QString name = QFileInfo(destination).fileName();
    const QUrl directory = QUrl::fromLocalFile(QFileInfo(destination).absolutePath());
    // QFile::rename never overwrites. When the name is taken, uniqueDownloadUrl is asked for
    // another name in the same folder; after 16 tries the download fails.
    for (int attempt = 0; attempt < 16; ++attempt) {
        QFile file(partialFile);
        if (file.rename(destination)) {
            // The status now names the file actually written, which may differ from the name
            // chosen at the start.
            status.destURL = QUrl::fromLocalFile(destination);
            return nullptr;
        }
        // The rename failed with the name still free, so it is a real error and another name would
        // not help.
        if (!taken(destination)) {
            const QString failure = file.errorString();
            QFile::remove(partialFile);
            return SimpleError::make(failure);
        }
        destination = DownloadPaths::uniqueDownloadUrl(name, directory).toLocalFile();
    }
    QFile::remove(partialFile);
    return SimpleError::make(QStringLiteral("Unable to find a free name for ") + name);
}

void TransferPipeline::endDownload(const CloudPtr &element, const TransferErrorPtr &error)
{
    // A download already stopped through stopRunningTransfer is no longer in the map, and its late
    // result is ignored here.
    auto found = m_runningDownloads.find(element.get());
    if (found == m_runningDownloads.end())
        return;
    const Running running = std::move(found->second);
    m_runningDownloads.erase(found);
    // The slot is freed and the next queued download may start before this element's outcome is
    // settled.
    downloadFinished(running.key);

    TransferStatus &status = element->transferStatus;
    // The status was cleared or restarted under a new id, or is no longer active, while the
    // request ran; a cancelled status is reset so the row goes back to idle.
    if (status.id != running.episode || !status.isActive()) {
        // Cleared or cancelled while the request ran: the bytes are not wanted.
        QFile::remove(running.partialFile);
        if (status.transferState() == TransferState::cancelled)
            status.reset();
    } else if (error) {
        QFile::remove(running.partialFile);
        // At most one retry: only while the setting is on and failCount is 0. retryFollows is set
        // only around finish, so the completion learns that another outcome follows.
        const bool retry = Defaults::retryFailedDownloads().isOn(false) && status.failCount == 0;
        status.setRetryFollows(retry);
        status.finish(error);
        status.setRetryFollows(false);
        // The download is queued again only if finish left the status in the error state.
        if (retry && status.transferState() == TransferState::error) {
            status.setTransferState(TransferState::queued);
            TransferTracking::update(status);
            element->startDownload();
        }
    } else {
        // land's error, or null when the file is in place, ends the status.
        status.finish(land(status, running.partialFile));
    }
    element->updateParentTransferStatus();
    element->refreshRow();
}

void TransferPipeline::removeFromQueue(const CloudPtr &element)
{
    // A download that has not reported progress yet is still "queued" while its request runs.
    if (m_runningDownloads.count(element.get())) {
        stopRunningTransfer(element);
        return;
    }
    // Only the first entry for the element is removed.
    downloadQueue.removeFirst([&element](const Entry &entry) { return entry.element == element; });
    noteTakenBack(element);
    element->transferStatus.reset();
    element->updateParentTransferStatus();
    element->refreshRow();
}

void TransferPipeline::stopRunningTransfer(const CloudPtr &element)
{
    auto found = m_runningDownloads.find(element.get());
    if (found == m_runningDownloads.end()) {
        removeFromQueue(element);
        return;
    }
    const Running running = std::move(found->second);
    m_runningDownloads.erase(found);
    // The request is cancelled before its partial file is removed; the ancestors are told before
    // the status is reset.
    running.request->cancel();
    QFile::remove(running.partialFile);
    noteTakenBack(element);
    downloadFinished(running.key);
    element->transferStatus.reset();
    element->updateParentTransferStatus();
    element->refreshRow();
}

void TransferPipeline::startFolderDownload(const CloudPtr &folder, Completion completion)
{
    TransferStatus &status = folder->transferStatus;
    // Without a destination, nothing happens and the status is left as it is.
    if (!status.destURL)
        return;
    QString path = status.destURL->toLocalFile();
    // An exact destination is used even if it exists, so files merge into that folder.
    if (!status.destinationIsExact() && taken(path)) {
        // The chosen name was taken after it was chosen; do not merge into someone else's folder.
        status.destURL = DownloadPaths::uniqueDownloadUrl(
            QFileInfo(path).fileName(), QUrl::fromLocalFile(QFileInfo(path).absolutePath()));
        path = status.destURL->toLocalFile();
    }
    std::error_code error;
    // made is true only when this call created the directory; a folder that already existed gives
    // false, so it is never removed later.
    const bool made = std::filesystem::create_directories(
        std::filesystem::path(QFile::encodeName(path).toStdString()), error);
    // An existing path that is not a folder may give no error, so the type is checked as well.
    if (error || !QFileInfo(path).isDir()) {
        failBeforeStart(
            folder, SimpleError::make(error ? describe(error) : path + QStringLiteral(" is not a folder")));
        return;
    }
    // Captured so a listing that arrives after the status was cleared or restarted is ignored.
    const qint64 episode = status.id;
    const std::weak_ptr<bool> alive = m_alive;
    m_backend->listAllChildren(
        folder, [this, alive, folder, episode, path, made, completion](const TransferErrorPtr &e) {
            if (alive.lock())
                folderListed(folder, episode, path, made, completion, e);
        });
}

void TransferPipeline::folderListed(const CloudPtr &folder, qint64 episode, const QString &path, bool made,
                                    Completion completion, const TransferErrorPtr &error)
{
    // A folder this download made goes again if nothing arrived in it; one that was there stays.
    const auto removeIfMade = [&path, made] {
        // rmdir removes only an empty folder, so anything already written inside keeps the folder.
        if (made)
            QDir().rmdir(path);
    };
    TransferStatus &status = folder->transferStatus;
    if (status.id != episode || !status.isActive()) {
        removeIfMade();
        return;
    }
    if (error) {
        removeIfMade();
        failBeforeStart(folder, error);
        return;
    }
    const QList<CloudPtr> children = [&folder] {
        QList<CloudPtr> out;
        // Only cloud children can be transferred; other children are skipped.
        for (const FileElementPtr &child : folder->children) {
            if (auto cloud = std::dynamic_pointer_cast<CloudFileElement>(child))
                out.append(std::move(cloud));
        }
        return out;
    }();
    // Every child is queued before any starts, so none can finish while its siblings still
    // look finished and end the folder early.
    const QUrl directory = QUrl::fromLocalFile(path);
    QList<CloudPtr> queued;
    queued.reserve(children.size());
    for (const CloudPtr &child : children) {
        // Each child gets the new local folder as its destination; a child that queueTransfer
        // refuses is not started.
        if (child->queueTransfer(true, false, directory, std::nullopt, completion))
            queued.append(child);
    }
    for (const CloudPtr &child : queued) {
        // A child that is no longer queued when its turn comes is skipped.
        if (child->transferStatus.transferState() != TransferState::queued)
            continue;
        // Subfolders repeat the same list-then-queue steps, so the tree is walked one listing at a
        // time.
        if (child->isFolder)
            child->startFolderDownload(completion);
        else
            child->startDownload();
    }
    refreshFiles();
    // An empty folder has no child to end it, so it finishes here, and only if it is still active.
    if (children.isEmpty() && status.isActive()) {
        status.finish(nullptr);
        folder->updateParentTransferStatus();
        folder->refreshRow();
    }
}

// Uploads

void TransferPipeline::uploadFile(const CloudPtr &folder, const QUrl &url, Completion completion)
{
    // A top-level upload passes no ledger, so ledgerFor gives it a new ledger of its own.
    uploadFile(folder, url, std::move(completion), nullptr);
}

void TransferPipeline::uploadFile(const CloudPtr &folder, const QUrl &url, Completion completion,
                                  std::shared_ptr<UploadLedger> ledger)
{
    const CloudPtr element = m_backend->makeUploadElement(folder, url);
    // Nothing happens when the backend makes no row.
    if (!element)
        return;
    // The pipeline's id replaces any id the backend gave the row; a parent or account the backend
    // set is kept, and only missing ones are filled from the folder.
    element->id = newUploadRowId(url);
    if (element->parent.expired())
        element->parent = folder;
    if (element->account.expired())
        element->account = folder->account;
    TransferStatus &status = element->transferStatus;
    status.completion = std::move(completion);
    status.cloudFileElement = element;
    status.uploadLedger = ledgerFor(url, std::move(ledger));
    status.transferType = TransferType::upload;
    status.setTransferState(TransferState::queued);
    TransferTracking::update(status);
    // The row goes in at position 0, so it shows first in the folder.
    folder->insertChild(element, 0);
    refreshFiles();
    admitUpload(element);
}

void TransferPipeline::admitUpload(const CloudPtr &element)
{
    // The same cap as for downloads, counted separately for uploads.
    if (inProgressUploads.size() < numConcurrentTransfers)
        beginUpload(element);
    else
        uploadQueue.enqueue({element, element->transferStatus.id});
}

void TransferPipeline::beginUpload(const CloudPtr &element)
{
    TransferStatus &status = element->transferStatus;
    const auto *upload = dynamic_cast<const UploadElement *>(element.get());
    if (!upload) {
        failBeforeStart(element, SimpleError::make(QStringLiteral("Nothing to upload.")));
        return;
    }
    // The status begins, and the ledger notes the file as read, before the backend reads it; the
    // ledger later compares the file against this to tell whether it changed.
    status.began();
    if (status.uploadLedger)
        status.uploadLedger->noteRead(upload->fileUrl().toLocalFile());
    const std::weak_ptr<bool> alive = m_alive;
    const std::weak_ptr<CloudFileElement> weakElement = element;
    TransferBackend::Started started = m_backend->upload(
        element, upload->fileUrl(),
        [alive, weakElement](double fraction) {
            if (alive.lock())
                if (const auto e = weakElement.lock())
                    e->reportProgress(fraction);
        },
        [this, alive, element](const CloudPtr &uploaded, const TransferErrorPtr &error) {
            if (alive.lock())
                endUpload(element, uploaded, error);
        });
    // Unlike a download, there is no partial file to remove; the status that began is finished
    // with the error.
    if (!started.request) {
        failBeforeStart(element,
                        started.error ? started.error
                                      : SimpleError::make(QStringLiteral("The upload could not start.")));
        return;
    }
    started.request->onWaiting = [alive, weakElement](qint64 delayMs, const QString &reason) {
        if (alive.lock())
            if (const auto e = weakElement.lock())
                e->reportWaiting(delayMs, reason);
    };
    // An empty partial path, since uploads write nothing locally.
    m_runningUploads[element.get()] = Running {started.request, element->id, QString(), status.id};
    status.uploadRequest = started.request;
    inProgressUploads.insert(element->id);
}

void TransferPipeline::startNextUpload()
{
    // The same skipping and moving on as startNextDownload, for the upload queue.
    while (const std::optional<Entry> next = uploadQueue.dequeue()) {
        const CloudPtr &element = next->element;
        const TransferStatus &status = element->transferStatus;
        if (status.id != next->episode || status.transferState() != TransferState::queued
            || isRunning(element.get()))
            continue;
        beginUpload(element);
        if (isRunning(element.get()))
            return;
    }
}

void TransferPipeline::endUpload(const CloudPtr &element, const CloudPtr &uploaded,
                                 const TransferErrorPtr &error)
{
    auto found = m_runningUploads.find(element.get());
    if (found == m_runningUploads.end())
        return;
    const Running running = std::move(found->second);
    m_runningUploads.erase(found);
    // The slot is freed and the next queued upload may start before this outcome is handled.
    inProgressUploads.remove(running.key);
    startNextUpload();

    TransferStatus &status = element->transferStatus;
    // Nothing was written locally, so a stale or inactive result only resets a cancelled status.
    if (status.id != running.episode || !status.isActive()) {
        if (status.transferState() == TransferState::cancelled)
            status.reset();
    } else if (error) {
        status.finish(error);
    } else {
        // Only a successful upload is noted in the ledger; removeSourceAfterUpload removes only
        // what the ledger marks as uploaded and unchanged.
        if (status.uploadLedger)
            if (const auto *upload = dynamic_cast<const UploadElement *>(element.get()))
                status.uploadLedger->noteUploaded(upload->fileUrl().toLocalFile());
        const auto folder = element->parent.lock();
        // The row is swapped for the element built from the service's reply. The row's own status
        // is still finished after the row leaves the tree, so its completion runs.
        if (folder && uploaded) {
            folder->removeChild(element);
            uploaded->parent = folder;
            uploaded->account = folder->account;
            folder->insertChild(uploaded, 0);
            refreshFiles();
        }
        status.finish(nullptr);
    }
    element->updateParentTransferStatus();
    element->refreshRow();
}

void TransferPipeline::cancelUpload(const CloudPtr &element)
{
    TransferStatus &status = element->transferStatus;
    auto found = m_runningUploads.find(element.get());
    // A running upload is cancelled and its slot refilled; a queued one only leaves the queue.
    if (found != m_runningUploads.end()) {
        const Running running = std::move(found->second);
        m_runningUploads.erase(found);
        running.request->cancel();
        inProgressUploads.remove(running.key);
        startNextUpload();
    } else if (status.transferState() == TransferState::queued) {
        uploadQueue.removeFirst([&element](const Entry &entry) { return entry.element == element; });
    }
    // Ancestors are told only while the status is still active, before it is cancelled.
    if (status.isActive()) {
        noteTakenBack(element);
        status.cancel();
    }
    // The row leaves its folder in every case.
    if (const auto folder = element->parent.lock()) {
        folder->removeChild(element);
        refreshFiles();
    }
    element->updateParentTransferStatus();
}

void TransferPipeline::uploadFolder(const CloudPtr &folder, const QUrl &url, Completion completion)
{
    uploadFolder(folder, url, std::move(completion), nullptr);
}

void TransferPipeline::uploadFolder(const CloudPtr &folder, const QUrl &url, Completion completion,
                                    std::shared_ptr<UploadLedger> ledger)
{
    QString name = url.fileName(QUrl::FullyDecoded);
    if (name.isEmpty())
        name = QFileInfo(QDir::cleanPath(url.toLocalFile())).fileName();
    // The placeholder row stands for the folder until the remote folder exists, and holds only a
    // TransferPipelineRef to the pipeline.
    const auto placeholder = std::make_shared<FolderUploadElement>(folder, url, newUploadRowId(url), name,
                                                                   TransferPipelineRef(this));
    TransferStatus &status = placeholder->transferStatus;
    status.completion = std::move(completion);
    status.cloudFileElement = placeholder;
    status.uploadLedger = ledgerFor(url, std::move(ledger));
    status.transferType = TransferType::upload;
    status.setTransferState(TransferState::queued);
    TransferTracking::update(status);
    folder->insertChild(placeholder, 0);
    refreshFiles();

    const std::weak_ptr<bool> alive = m_alive;
    m_backend->createFolder(
        folder, name,
        [this, alive, folder, placeholder, url](const CloudPtr &created, const TransferErrorPtr &e) {
            if (alive.lock())
                folderCreated(folder, placeholder, url, created, e);
        });
}

void TransferPipeline::folderCreated(const CloudPtr &folder, const CloudPtr &placeholder, const QUrl &url,
                                     const CloudPtr &created, const TransferErrorPtr &error)
{
    TransferStatus &placeholderStatus = placeholder->transferStatus;
    // Read once: whether the placeholder was still wanted when the backend answered.
    const bool wanted = placeholderStatus.isActive();
    // A failure is shown only on a placeholder still wanted; a cancelled one gets no error.
    if (error || !created) {
        if (wanted) {
            placeholderStatus.finish(
                error ? error : SimpleError::make(QStringLiteral("The folder could not be created.")));
            placeholder->updateParentTransferStatus();
            placeholder->refreshRow();
        }
        return;
    }
    created->parent = folder;
    created->account = folder->account;
    // The new folder starts with no children; the uploads of its contents are inserted as they
    // start.
    created->children.setElements({});
    if (!wanted) {
        // Cancelled while the folder was being made: it exists, so it shows, but stays empty.
        folder->insertChild(created, 0);
        refreshFiles();
        return;
    }
    // The completion and ledger pass from the placeholder to the created folder; the placeholder
    // is reset and removed, so only one row stands for the folder.
    Completion completion = placeholderStatus.completion;
    std::shared_ptr<UploadLedger> ledger = placeholderStatus.uploadLedger;
    placeholderStatus.reset();
    folder->removeChild(placeholder);

    TransferStatus &status = created->transferStatus;
    status.completion = std::move(completion);
    status.cloudFileElement = created;
    status.uploadLedger = ledgerFor(url, std::move(ledger));
    status.transferType = TransferType::upload;
    status.setTransferState(TransferState::queued);
    TransferTracking::update(status);
    folder->insertChild(created, 0);
    refreshFiles();
    // The contents are walked only after the created folder is in the tree, so their rows have
    // somewhere to appear.
    uploadFolderContents(created, url);
    folder->expandInOutline();
}

void TransferPipeline::uploadFolderContents(const CloudPtr &folder, const QUrl &url)
{
    namespace fs = std::filesystem;
    struct Item
    {
        QUrl url;
        bool isDirectory;
    };
    QList<Item> items;
    std::error_code error;
    // Uses the non-throwing forms; an error while listing or stepping ends the loop, and the items
    // gathered so far are dropped by the failure below.
    fs::directory_iterator it(fs::path(QFile::encodeName(url.toLocalFile()).toStdString()), error);
    for (; !error && it != fs::directory_iterator(); it.increment(error)) {
        const QString path = fromStd(it->path());
        // Entries whose names start with a dot are skipped, so a later move leaves them behind.
        if (QFileInfo(path).fileName().startsWith(QLatin1Char('.')))
            continue;
        std::error_code typeError;
        // Not followed: a link to a folder is uploaded as the file it points to, never walked.
        const bool isDirectory =
            it->symlink_status(typeError).type() == fs::file_type::directory && !typeError;
        items.append({QUrl::fromLocalFile(path), isDirectory});
    }
    TransferStatus &status = folder->transferStatus;
    if (error) {
        status.finish(SimpleError::make(describe(error)));
        folder->updateParentTransferStatus();
        folder->refreshRow();
        return;
    }
    // Every upload of the tree reports to the ledger of the upload that started it.
    const std::shared_ptr<UploadLedger> ledger = ledgerFor(url, status.uploadLedger);
    // The folder is noted as part of the upload, so moving a folder can later remove it once it is
    // empty.
    ledger->noteFolder(url.toLocalFile());
    for (const Item &item : items) {
        // Children get no completion of their own; only the folder's status carries one.
        if (item.isDirectory)
            uploadFolder(folder, item.url, nullptr, ledger);
        else
            uploadFile(folder, item.url, nullptr, ledger);
    }
    // With nothing to upload, the folder finishes at once with no error and its status is then
    // reset.
    if (items.isEmpty()) {
        status.finish(nullptr);
        status.reset();
        folder->updateParentTransferStatus();
        folder->refreshRow();
    }
}
