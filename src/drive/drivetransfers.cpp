/*
 * Adapts DriveClient calls to the transfer pipeline's interface. Each download or upload first
 * checks that the client still exists and wraps the returned DriveTicket in a shared
 * DriveTransferRequest. The client's byte counts become fractions, and its DriveErrors become
 * TransferErrors, which are null on success. When a request is cancelled or destroyed, it first
 * drops its forwarding of retry waits and then cancels the ticket.
 */
#include "drivetransfers.h"

#include "driveclient.h"
#include "drivejob.h"
#include "transfers/simpleerror.h"

#include <QCoreApplication>
#include <QJsonArray>
#include <QMimeDatabase>

namespace {

// The pipeline's handle on one client call. Dropping it cancels the call, so a request the
// pipeline forgets never keeps running.
class DriveTransferRequest : public TransferRequest
{
public:
    ~DriveTransferRequest() override { cancel(); }
    void cancel() override
    {
        // This disconnects before cancelling because the forwarding lambda holds this request's
        // raw pointer and must not fire once the request is gone.
        QObject::disconnect(m_waiting);
        m_ticket.cancel();
    }
    // Also forwards the job's waits before a retry to the pipeline.
    void setTicket(const DriveTicket &ticket)
    {
        m_ticket = ticket;
        // A ticket whose job is already gone has nothing to forward. The job is the connection's
        // context, so the link also ends when the job ends.
        if (DriveJob *job = ticket.job())
            m_waiting = QObject::connect(job, &DriveJob::waiting, job,
                                         [this](qint64 delayMs, const DriveError &reason) {
                                             reportWaiting(delayMs, reason.localizedDescription());
                                         });
    }

private:
    DriveTicket m_ticket;
    QMetaObject::Connection m_waiting;
};

DriveClient::ProgressHandler fractionOf(TransferBackend::ProgressHandler progress)
{
    // With no pipeline handler the client gets no handler either, not a wrapper that calls
    // nothing.
    if (!progress)
        return {};
    return [progress = std::move(progress)](qint64 done, qint64 total) {
        // A total the service did not announce (an export) gives no fraction to show.
        if (total > 0)
            progress(std::clamp(double(done) / double(total), 0.0, 1.0));
    };
}

TransferBackend::Started clientGone()
{
    // A null request with an error tells the pipeline at once that nothing started.
    return {nullptr,
            SimpleError::make(
                QCoreApplication::translate("DriveTransfers", "The Google Drive account is gone."))};
}

} // namespace

QString DriveTransfers::newFileFields()
{
    return QStringLiteral(
        "mimeType,id,kind,name,webViewLink,thumbnailLink,iconLink,size,createdTime,modifiedTime");
}

DriveTransfers::DriveTransfers(DriveClient *client)
    : m_client(client)
{
}

TransferBackend::Started DriveTransfers::download(const DriveDownloadSource &source, const QString &filePath,
                                                  TransferBackend::ProgressHandler progress,
                                                  TransferBackend::DownloadHandler done)
{
    if (!m_client)
        return clientGone();
    auto request = std::make_shared<DriveTransferRequest>();
    auto finished = [done = std::move(done)](const DriveError &error) {
        // A DriveError that tests false means success and is reported as a null TransferError.
        done(error ? error.toTransferError() : nullptr);
    };
    // Only a byte download gets the checksum; an export has nothing to compare it with.
    if (source.exportMimeType.isEmpty()) {
        request->setTicket(m_client->download(source.fileId, filePath, source.md5Checksum,
                                              fractionOf(std::move(progress)), finished));
    } else {
        request->setTicket(m_client->exportFile(source.fileId, source.exportMimeType, filePath,
                                                fractionOf(std::move(progress)), finished));
    }
    return {request, nullptr};
}

TransferBackend::Started DriveTransfers::upload(const QString &localPath, const QString &name,
                                                const QString &mimeType,
                                                const std::optional<QString> &parentId,
                                                TransferBackend::ProgressHandler progress, UploadDone done)
{
    if (!m_client)
        return clientGone();
    QJsonObject metadata {{QStringLiteral("name"), name}};
    if (parentId)
        metadata.insert(QStringLiteral("parents"), QJsonArray {*parentId});
    // Also the media's content type. Unknown: taken from the local file's name, the way the
    // service would take it from the media otherwise.
    QString type = mimeType;
    if (type.isEmpty())
        type = QMimeDatabase().mimeTypeForFile(localPath, QMimeDatabase::MatchExtension).name();
    metadata.insert(QStringLiteral("mimeType"), type);
    auto request = std::make_shared<DriveTransferRequest>();
    request->setTicket(
        m_client->upload(localPath, metadata, newFileFields(), fractionOf(std::move(progress)),
                         [done = std::move(done)](const QJsonObject &file, const DriveError &error) {
                             // On error the file object is empty; on success the TransferError is
                             // null.
                             if (error)
                                 done({}, error.toTransferError());
                             else
                                 done(file, nullptr);
                         }));
    return {request, nullptr};
}
