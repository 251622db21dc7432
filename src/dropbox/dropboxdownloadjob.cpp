/*
 * Runs one files/download, writing the body into a partial file as it arrives and hashing it on
 * the way. begin opens the file before any request; buildRequest and send make each attempt's
 * request, bodyArrived writes each chunk, and exchangeSucceeded and deliverError end the job.
 * After bytes were written, m_written drives a Range request, and startBody accepts a 206 reply
 * only when it resumes at that offset with the same content hash; a full reply restarts the file.
 */
#include "dropboxdownloadjob.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

namespace {
constexpr qint64 kReadSize = 1024 * 1024;
}

DropboxDownloadJob::DropboxDownloadJob(DropboxClient *client, QString path, QString partialPath,
                                       DropboxClient::ProgressHandler progress,
                                       DropboxClient::JsonHandler done)
    : DropboxJob(client)
    , m_path(std::move(path))
    , m_partialPath(std::move(partialPath))
    , m_progress(std::move(progress))
    , m_done(std::move(done))
{
}

void DropboxDownloadJob::begin()
{
    m_file.setFileName(m_partialPath);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        const DropboxError error = DropboxError::make(
            DropboxError::LocalFile, tr("Unable to write %1: %2").arg(m_partialPath, m_file.errorString()));
        // The failure is posted to the event loop so done is not called from inside the client's
        // download call.
        QTimer::singleShot(0, this, [this, error] { fail(error); });
        return;
    }
    start();
}

QNetworkRequest DropboxDownloadJob::buildRequest()
{
    QNetworkRequest request(client()->contentUrl(QStringLiteral("files/download")));
    request.setRawHeader("Dropbox-API-Arg", DropboxClient::encodeArg({{QStringLiteral("path"), m_path}}));
    // Reset for each attempt so that the next reply's headers are checked again; after 5000
    // written bytes the Range header below is bytes=5000-.
    m_bodyStarted = false;
    if (m_written > 0)
        request.setRawHeader("Range", "bytes=" + QByteArray::number(m_written) + '-');
    // Bytes must arrive as stored, or the hash could not be checked.
    request.setRawHeader("Accept-Encoding", "identity");
    return request;
}

QNetworkReply *DropboxDownloadJob::send(QNetworkAccessManager *network, const QNetworkRequest &request)
{
    QNetworkReply *reply = network->get(request);
    reply->setReadBufferSize(4 * kReadSize); // bounds memory when the disk is slower than the network
    return reply;
}

void DropboxDownloadJob::restartFile()
{
    // Drops the bytes written and the hash so far, for a reply that sends the whole file again.
    m_file.resize(0);
    m_file.seek(0);
    m_hash.reset();
    m_written = 0;
}

bool DropboxDownloadJob::startBody(QNetworkReply *reply)
{
    m_bodyStarted = true;
    const QJsonObject metadata = DropboxClient::decodeResult(reply->rawHeader("Dropbox-API-Result"));
    // Every reply, even one for an empty file, must carry the metadata header as a JSON object.
    if (metadata.isEmpty()) {
        m_localError =
            DropboxError::make(DropboxError::BadReply, tr("The service sent a reply that cannot be read."));
        return false;
    }
    const QByteArray hash = metadata.value(QLatin1String("content_hash")).toString().toLatin1();
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 206) {
        // "bytes FIRST-LAST/TOTAL": it must continue exactly where the file ends, with the same file.
        const QByteArray range = reply->rawHeader("Content-Range");
        const qsizetype space = range.indexOf(' '), dash = range.indexOf('-'), slash = range.indexOf('/');
        // For "bytes 5000-9999/10000" first is 5000; a missing space or dash gives -1, which never
        // equals m_written.
        const qint64 first =
            space >= 0 && dash > space ? range.mid(space + 1, dash - space - 1).toLongLong() : -1;
        // m_expectedHash still holds the hash from the previous attempt's metadata, so a changed
        // file is caught here.
        if (first != m_written || hash != m_expectedHash) {
            m_localError = DropboxError::make(DropboxError::BadReply,
                                              tr("The file changed on the service while it was downloaded."));
            return false;
        }
        // A total of * leaves the previous total in place.
        if (slash >= 0 && range.mid(slash + 1) != "*")
            m_total = range.mid(slash + 1).toLongLong();
    } else {
        // A 200 reply carries the whole file, so bytes from an earlier attempt are discarded.
        if (m_written > 0)
            restartFile();
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // -1 when no length is given, which turns off the completeness check in exchangeSucceeded.
        m_total = length.isValid() ? length.toLongLong() : -1;
    }
    m_metadata = metadata;
    m_expectedHash = hash;
    return true;
}

void DropboxDownloadJob::bodyArrived(QNetworkReply *reply)
{
    // After a local error the remaining chunks are ignored until the aborted reply ends.
    if (m_localError.isError())
        return;
    // The headers are checked with the first chunk, and a rejected reply is aborted.
    if (!m_bodyStarted && !startBody(reply)) {
        reply->abort();
        return;
    }
    while (reply->bytesAvailable() > 0) {
        m_buffer.resize(kReadSize);
        const qint64 n = reply->read(m_buffer.data(), kReadSize);
        if (n <= 0)
            break;
        // A short write is a local error; the reply is aborted, and deliverError reports
        // m_localError rather than the abort.
        if (m_file.write(m_buffer.constData(), n) != n) {
            m_localError =
                DropboxError::make(DropboxError::LocalFile,
                                   tr("Unable to write %1: %2").arg(m_partialPath, m_file.errorString()));
            reply->abort();
            return;
        }
        m_hash.addData(m_buffer.constData(), n);
        m_written += n;
    }
    noteActivity();
    emit progress(m_written, m_total);
    if (m_progress)
        m_progress(m_written, m_total);
}

void DropboxDownloadJob::exchangeSucceeded(QNetworkReply *reply, int, const QByteArray &)
{
    // A reply with no body never reached bodyArrived, so its headers are checked here.
    if (!m_localError.isError() && !m_bodyStarted)
        startBody(reply); // an empty file
    if (m_localError.isError()) {
        fail(m_localError);
        return;
    }
    // A short reply, e.g. 9000 of 10000 bytes, goes to failExchange as a network error instead of
    // to fail.
    if (m_total >= 0 && m_written != m_total) {
        // The network layer can end a reply whose connection closed early as if it were complete.
        failExchange(DropboxError::fromNetwork(QNetworkReply::RemoteHostClosedError,
                                               tr("The connection closed before the whole file arrived.")));
        return;
    }
    m_file.close();
    // When the metadata has no content_hash the check is skipped.
    if (!m_expectedHash.isEmpty() && m_hash.hexResult() != m_expectedHash) {
        fail(DropboxError::make(
            DropboxError::Checksum,
            tr("The downloaded data does not match the file's content hash; it was discarded.")));
        return;
    }
    // done is moved out before finish, so it runs at most once and after the job has finished.
    auto done = std::move(m_done);
    finish();
    if (done)
        done(m_metadata, {});
}

void DropboxDownloadJob::deliverError(const DropboxError &error)
{
    m_file.close();
    // The partial file is removed on every error delivered here.
    QFile::remove(m_partialPath);
    auto done = std::move(m_done);
    // A local error takes precedence over the network error that its abort caused.
    if (done)
        done({}, m_localError.isError() ? m_localError : error);
}
