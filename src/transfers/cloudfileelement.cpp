/*
 * A file or folder of a cloud account as a row that can be downloaded, moved, dropped onto a
 * target or given uploads. Each action queues a record in transferStatus and hands the element to
 * the TransferPipeline, which reports back through reportProgress() and reportWaiting().
 * updateParentTransferStatus() rolls a child's state up through each active ancestor folder.
 * Stopping or cancelling a folder ends its own record first, then takes back the active transfers
 * below it, waiting ones before running ones.
 */
#include "cloudfileelement.h"

#include "crossaccounttransfer.h"
#include "downloadpaths.h"
#include "foldererror.h"
#include "iconservice.h"
#include "model/delegates.h"
#include "simpleerror.h"
#include "transferactions.h"
#include "transferpipeline.h"
#include "uploadelement.h"

#include <QFileInfo>
#include <QStringList>

#include <algorithm>
#include <cmath>

namespace {
// Null when there is no parent or the parent is not a cloud element, which ends any upward walk.
std::shared_ptr<CloudFileElement> cloudParent(const FileElement &element)
{
    return std::dynamic_pointer_cast<CloudFileElement>(element.parent.lock());
}

// The active transfers below a folder: folders (before their contents) and everything else.
void collectActive(const FileElement &folder, QList<CloudFileElementPtr> &folders,
                   QList<CloudFileElementPtr> &files)
{
    for (const FileElementPtr &child : folder.children) {
        auto cloud = std::dynamic_pointer_cast<CloudFileElement>(child);
        if (!cloud || !cloud->transferStatus.isActive())
            continue;
        // Upload rows that are folders go into the file list: they are taken back whole, not
        // descended into.
        if (cloud->isFolder && !dynamic_cast<UploadElement *>(cloud.get())) {
            folders.append(cloud);
            collectActive(*cloud, folders, files);
        } else {
            files.append(std::move(cloud));
        }
    }
}

bool isRunning(const CloudFileElementPtr &element)
{
    // Without a pipeline, a transfer counts as not running and is taken back in the first pass.
    const TransferPipeline *pipeline = element->transferPipeline();
    return pipeline && pipeline->isRunning(element.get());
}

// Applies `takeBack` to the active transfers below `folder`, waiting ones first: taking a running
// transfer back starts the head of its queue, which must not be one of those being taken back.
template<typename Fn> void takeBackTree(CloudFileElement &folder, Fn takeBack)
{
    QList<CloudFileElementPtr> folders;
    QList<CloudFileElementPtr> files;
    collectActive(folder, folders, files);
    // Folders only have their record cancelled; the files below them hold the actual requests.
    for (const CloudFileElementPtr &f : std::as_const(folders)) {
        if (f->transferStatus.isActive()) {
            f->transferStatus.cancel();
            f->refreshRow();
        }
    }
    for (const CloudFileElementPtr &file : std::as_const(files)) {
        if (file->transferStatus.isActive() && !isRunning(file))
            takeBack(file);
    }
    // Second pass: whatever is still active after the first pass, that is, the running transfers.
    for (const CloudFileElementPtr &file : std::as_const(files)) {
        if (file->transferStatus.isActive())
            takeBack(file);
    }
}

QList<CloudFileElementPtr> cloudChildren(const FileElement &element)
{
    // A copy: taking a child's transfer back may change the child list.
    QList<CloudFileElementPtr> out;
    for (const FileElementPtr &child : element.children) {
        if (auto cloud = std::dynamic_pointer_cast<CloudFileElement>(child))
            out.append(std::move(cloud));
    }
    return out;
}
} // namespace

CloudFileElement::CloudFileElement(const QUuid &accountId_, const QString &id_, const QString &name_,
                                   const QString &iconLink_, bool isFolder_,
                                   const std::optional<QDateTime> &lastModifiedDate_,
                                   const std::optional<QDateTime> &createdDate_, std::optional<quint64> size_)
    : FileElement(accountId_, id_, name_, iconLink_, isFolder_, lastModifiedDate_, createdDate_, size_)
    , transferStatus(this)
{
}

CloudFileElement::~CloudFileElement() = default;

std::shared_ptr<CloudFileElement> CloudFileElement::sharedCloud()
{
    // Requires this element to be owned by a shared_ptr; otherwise shared_from_this throws
    // std::bad_weak_ptr.
    return std::static_pointer_cast<CloudFileElement>(shared_from_this());
}

void CloudFileElement::queueAndStart(const std::optional<QUrl> &destination, TransferCompletion completion,
                                     const std::optional<QUrl> &directory)
{
    // Nothing starts when no destination was found; queueTransfer has already recorded that error
    // on the row.
    if (!queueTransfer(false, isFolder, directory, destination, std::move(completion)))
        return;
    // The completion is already stored with the record by queueTransfer, so the folder start
    // passes none.
    if (isFolder)
        startFolderDownload(nullptr);
    else
        startDownload();
}

void CloudFileElement::download()
{
    queueAndStart(std::nullopt, TransferActions::recordCompletedDownload());
}

void CloudFileElement::downloadAndOpen()
{
    queueAndStart(std::nullopt, TransferActions::recordCompletedDownloadThenOpen());
}

void CloudFileElement::downloadOrOpenOnWeb()
{
    // No web fallback is taken here; the action is always a download.
    download();
}

void CloudFileElement::move(const QUrl &destination, std::function<void(const TransferErrorPtr &)> completion)
{
    queueAndStart(destination, outcomeOnce(std::move(completion)));
}

CloudFileElement::TransferCompletion
CloudFileElement::outcomeOnce(std::function<void(const TransferErrorPtr &)> completion)
{
    // The caller hears about the outcome once: not about a failure that is about to be retried.
    auto answered = std::make_shared<bool>(false);
    // answered is shared by every copy of the returned function, so only one outcome is ever
    // reported. A completed transfer with no error maps to null, any error is passed on, and any
    // other end maps to a cancelled error.
    return [completion, answered](const TransferInfo &info) {
        if (*answered || info.retryFollows)
            return;
        *answered = true;
        if (!completion)
            return;
        if (info.state == TransferState::complete && !info.error)
            completion(nullptr);
        else if (info.error)
            completion(info.error);
        else
            completion(SimpleError::make(QStringLiteral("The transfer was cancelled.")));
    };
}

void CloudFileElement::deliver(const QUrl &destination, DeliverCompletion completion)
{
    // Turns the outcome into a success flag for the receiver of the drop.
    auto outcome = outcomeOnce([completion](const TransferErrorPtr &error) {
        if (completion)
            completion(!error);
    });
    const QFileInfo target(destination.toLocalFile());
    // A destination that is not an existing local folder is taken as the exact file to write.
    if (destination.isLocalFile() && target.isDir()) {
        // A drop on a local folder: into it, under a free download name, never over what is there.
        queueAndStart(std::nullopt, std::move(outcome), destination);
        return;
    }
    // The file the receiver named (a direct-save drag).
    queueAndStart(destination, std::move(outcome));
}

void CloudFileElement::open()
{
    // A finished download with a known destination opens locally; anything else opens on the web.
    if (transferStatus.transferState() == TransferState::complete && transferStatus.destURL)
        TransferActions::openUrl(*transferStatus.destURL);
    else
        openOnWeb();
}

void CloudFileElement::receiveFile(const QUrl &url, bool moveSource)
{
    // The completion from removeSourceAfterUpload is attached only for a move.
    upload(url, moveSource ? TransferActions::removeSourceAfterUpload(url) : TransferCompletion());
}

void CloudFileElement::chooseUpload()
{
    chooseFilesToUpload(nullptr);
}

void CloudFileElement::startDownload()
{
    if (TransferPipeline *pipeline = transferPipeline())
        pipeline->startDownload(sharedCloud());
}

void CloudFileElement::startFolderDownload(TransferCompletion completion)
{
    if (TransferPipeline *pipeline = transferPipeline())
        pipeline->startFolderDownload(sharedCloud(), std::move(completion));
}

void CloudFileElement::removeFromQueue()
{
    if (TransferPipeline *pipeline = transferPipeline())
        pipeline->removeFromQueue(sharedCloud());
}

void CloudFileElement::stopRunningTransfer()
{
    if (TransferPipeline *pipeline = transferPipeline())
        pipeline->stopRunningTransfer(sharedCloud());
}

void CloudFileElement::uploadFile(const QUrl &url, TransferCompletion completion)
{
    if (TransferPipeline *pipeline = transferPipeline())
        pipeline->uploadFile(sharedCloud(), url, std::move(completion));
}

void CloudFileElement::uploadFolder(const QUrl &url, TransferCompletion completion)
{
    if (TransferPipeline *pipeline = transferPipeline())
        pipeline->uploadFolder(sharedCloud(), url, std::move(completion));
}

void CloudFileElement::chooseFilesToUpload(TransferCompletion completion)
{
    TransferPipeline *pipeline = transferPipeline();
    // Without a pipeline or a delegate to show the panel, nothing happens.
    if (!pipeline || !pipeline->transferDelegate)
        return;
    // The panel keeps only a weak reference, so an element destroyed while the panel is open
    // receives nothing.
    const std::weak_ptr<CloudFileElement> weakSelf = sharedCloud();
    pipeline->transferDelegate->showUploadPanel([weakSelf, completion](const QList<QUrl> &urls) {
        if (const auto self = weakSelf.lock()) {
            // Each chosen URL goes through upload(), which hands files to folders and ignores
            // anything that is not an existing local path.
            for (const QUrl &url : urls)
                self->upload(url, completion);
        }
    });
}

void CloudFileElement::receiveFromOtherAccount(const FileElementList &elements)
{
    CrossAccountTransfer::receive(sharedCloud(), elements);
}

std::optional<QUrl> CloudFileElement::makeStagingDirectory()
{
    return CrossAccountTransfer::makeStagingDirectory();
}

std::optional<QUrl> CloudFileElement::destinationURL(const QString &fileName,
                                                     const std::optional<QUrl> &directory)
{
    // An explicit directory wins, otherwise the downloads folder is used, and without either there
    // is no destination. The name is passed through safeFileName and made unique in that folder.
    const std::optional<QUrl> dir = directory ? directory : DownloadPaths::downloadsDirectory();
    if (!dir)
        return std::nullopt;
    return DownloadPaths::uniqueDownloadUrl(DownloadPaths::safeFileName(fileName), *dir);
}

bool CloudFileElement::queueTransfer(bool isPartOfDirTransfer, bool isRootOfTransfer,
                                     const std::optional<QUrl> &directory,
                                     const std::optional<QUrl> &destination, TransferCompletion completion)
{
    // A transfer that is still active is stopped first, so queueing again restarts the element.
    if (transferStatus.isActive())
        stopTransfer();
    const std::optional<QUrl> target = destination ? destination : destinationURL(downloadName(), directory);
    if (!target) {
        // Neither this call's completion nor one left from an earlier episode hears about it.
        transferStatus.completion = nullptr;
        transferStatus.finish(SimpleError::make(QStringLiteral("Unable to access download directory")));
        refreshRow();
        return false;
    }
    // destinationIsExact records whether the caller named the file, rather than a name being
    // generated.
    transferStatus.queue(target, isPartOfDirTransfer, isRootOfTransfer, sharedCloud(), std::move(completion));
    transferStatus.setDestinationIsExact(destination.has_value());
    refreshRow();
    return true;
}

void CloudFileElement::updateParentTransferStatus()
{
    // The walk goes upward while each ancestor is active. An inactive folder ends it, and the
    // folders above are left untouched.
    CloudFileElementPtr child = sharedCloud();
    while (const auto parent = cloudParent(*child)) {
        TransferStatus &status = parent->transferStatus;
        if (!status.isActive())
            return;
        const qsizetype total = parent->children.count();
        double fraction = 1.0;
        bool ended = false;
        // Example: 10 children with 3 still active give 7 / 10 = 0.7, shown as in progress.
        if (parent->m_activeChildren > 0 && total > 0) {
            // Children still running: the count the records keep is enough, no walk needed.
            fraction = std::clamp(double(total - parent->m_activeChildren) / double(total), 0.0, 1.0);
        } else {
            // Every non-active child counts as finished, including failed and cancelled ones.
            // Children that are not cloud elements count in total but never as finished.
            qint64 finished = 0;
            qint64 failed = 0;
            QStringList lines;
            for (const FileElementPtr &c : parent->children) {
                const auto *cloud = dynamic_cast<const CloudFileElement *>(c.get());
                if (!cloud)
                    continue;
                const TransferState state = cloud->transferStatus.transferState();
                if (!::isActive(state))
                    ++finished;
                if (state == TransferState::error) {
                    ++failed;
                    if (cloud->transferStatus.error)
                        lines << cloud->name + QStringLiteral(" : ")
                                + cloud->transferStatus.error->localizedDescription();
                }
            }
            // A folder left with no children has nothing more to wait for.
            fraction = total == 0 ? 1.0 : double(finished) / double(total);
            // All children have ended. A failure anywhere gives a FolderError with the count and
            // one line per described error; otherwise a child that was taken back makes the folder
            // cancelled; otherwise the folder completes and its record is reset.
            if (fraction == 1.0) {
                ended = true;
                if (failed > 0) {
                    const QString text = lines.isEmpty()
                        ? QStringLiteral("An error occurred during one or more transfers in this directory")
                        : lines.join(QLatin1Char('\n'));
                    status.finish(std::make_shared<const FolderError>(failed, qint64(total), text));
                } else if (status.childTakenBack()) {
                    status.cancel();
                } else {
                    status.finish(nullptr);
                    status.reset();
                }
            }
        }
        // An ended folder keeps the state that finish() or cancel() gave it; only an unfinished
        // one is set to in progress.
        if (!ended) {
            status.setTransferState(TransferState::inProgress);
            status.fractionCompleted = fraction;
        }
        parent->refreshRow();
        // The parent's new state now feeds its own parent on the next pass.
        child = parent;
    }
}

void CloudFileElement::stopTransfer()
{
    const TransferState state = transferStatus.transferState();
    if (!::isActive(state))
        return;
    // An upload row is cancelled rather than stopped.
    if (dynamic_cast<UploadElement *>(this)) {
        cancelTransfer();
        return;
    }
    if (isFolder) {
        // Ended first, so that the children being stopped do not roll it up into a completion.
        const auto keepAlive = sharedCloud();
        transferStatus.cancel();
        refreshRow();
        takeBackTree(*this, [](const CloudFileElementPtr &file) { file->stopTransfer(); });
        return;
    }
    // A queued file leaves the queue; a running one is stopped in the pipeline.
    if (state == TransferState::queued)
        removeFromQueue();
    else
        stopRunningTransfer();
}

void CloudFileElement::clearTransfer()
{
    if (transferStatus.isActive())
        stopTransfer();
    // The record is reset after any stop, so it is empty whatever stopTransfer left. Folders then
    // clear each child from a copied list.
    transferStatus.reset();
    refreshRow();
    if (isFolder) {
        for (const CloudFileElementPtr &child : cloudChildren(*this))
            child->clearTransfer();
    }
}

void CloudFileElement::cancelTransfer()
{
    if (dynamic_cast<UploadElement *>(this)) {
        const auto self = sharedCloud();
        if (TransferPipeline *pipeline = transferPipeline()) {
            // With a pipeline, the pipeline cancels the upload, and nothing else is done here.
            pipeline->cancelUpload(self);
            return;
        }
        // The service has gone, and its requests with it: only the record and the row are left.
        if (transferStatus.isActive())
            transferStatus.cancel();
        if (const auto folder = parent.lock())
            folder->removeChild(self);
        return;
    }
    if (!transferStatus.isActive())
        return;
    const auto keepAlive = sharedCloud();
    const TransferState state = transferStatus.transferState();
    // The state is read before cancel() changes it, so the request can be told apart as queued or
    // running.
    transferStatus.cancel();
    if (isFolder) {
        refreshRow();
        takeBackTree(*this, [](const CloudFileElementPtr &file) { file->cancelTransfer(); });
        return;
    }
    // The completion has heard "cancelled"; now the request itself is taken back.
    if (state == TransferState::queued)
        removeFromQueue();
    else
        stopRunningTransfer();
}

void CloudFileElement::upload(const QUrl &url, TransferCompletion completion)
{
    // A file cannot take uploads itself, so the URL goes to its parent folder; without one,
    // nothing happens.
    if (!isFolder) {
        if (const auto folder = cloudParent(*this))
            folder->upload(url, std::move(completion));
        return;
    }
    // Only existing local paths are uploaded; other URLs are ignored without a word.
    if (!url.isLocalFile())
        return;
    const QFileInfo item(url.toLocalFile());
    if (!item.exists())
        return;
    // The folder is expanded so the new upload rows can be seen.
    expandInOutline();
    if (item.isDir())
        uploadFolder(url, std::move(completion));
    else
        uploadFile(url, std::move(completion));
}

void CloudFileElement::reportProgress(double fraction)
{
    if (!transferStatus.isActive())
        return;
    if (const auto folder = cloudParent(*this)) {
        // A child's first progress marks its queued parent folder as begun.
        if (folder->transferStatus.transferState() == TransferState::queued) {
            folder->transferStatus.began();
            folder->refreshRow();
        }
    }
    transferStatus.setTransferState(TransferState::inProgress);
    // Progress ends any waiting notice.
    transferStatus.clearWaiting();
    // A NaN or infinite fraction shows as 0; any other value is clamped to [0, 1].
    transferStatus.fractionCompleted = std::isfinite(fraction) ? std::clamp(fraction, 0.0, 1.0) : 0.0;
    refreshRow();
}

void CloudFileElement::reportWaiting(qint64 delayMs, const QString &reason)
{
    if (!transferStatus.isActive())
        return;
    // A negative delay counts as 0, so the wait ends at once. The time is local clock time.
    transferStatus.waitingUntil = QDateTime::currentDateTime().addMSecs(std::max<qint64>(delayMs, 0));
    transferStatus.waitingReason = reason;
    refreshRow();
}

QIcon CloudFileElement::rowIcon(IconCompletion completion)
{
    return IconService::shared().rowIcon(iconLink, std::move(completion));
}

void CloudFileElement::shareLink(LinkType type, ShareLinkCompletion completion)
{
    // Every share request is answered with no link and an explanation.
    Q_UNUSED(type)
    if (completion)
        completion(std::nullopt, QStringLiteral("This item has no link to share."));
}
