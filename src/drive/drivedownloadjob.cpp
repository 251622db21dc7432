/*
 * Downloads a file's bytes to a partial file across one or more exchanges run by the DriveJob
 * base. begin() opens the file and calls start(); each exchange's buildRequest() asks for the
 * bytes from m_written on with a Range header. The first body chunk goes through startBody(),
 * which either accepts a matching 206 or rewinds the file for a full 200. bodyArrived() writes,
 * hashes and counts bytes; exchangeSucceeded() checks the length and checksum. deliverError()
 * removes the file, and m_localError, once set, outranks whatever error the aborted reply
 * produces.
 */
#include "drivedownloadjob.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

namespace {
constexpr qint64 kReadSize = 1024 * 1024;
}

DriveDownloadJob::DriveDownloadJob(DriveClient *client, QUrl url, QString partialPath, QString md5Checksum,
                                   DriveClient::ProgressHandler progress, DriveClient::DoneHandler done)
    : DriveJob(client)
    , m_url(std::move(url))
    , m_partialPath(std::move(partialPath))
    , m_md5(md5Checksum.trimmed().toLower().toLatin1())
    , m_progress(std::move(progress))
    , m_done(std::move(done))
{
}

bool DriveDownloadJob::begin()
{
    m_file.setFileName(m_partialPath);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Unbuffered)) {
        const DriveError error(DriveError::LocalFile,
                               tr("Unable to write %1: %2").arg(m_partialPath, m_file.errorString()));
        // Deferred to the event loop so the error reaches the handler after begin() has returned,
        // not from inside it.
        QTimer::singleShot(0, this, [this, error] { fail(error); });
        return false;
    }
    start();
    return true;
}

QNetworkRequest DriveDownloadJob::buildRequest()
{
    QNetworkRequest request(m_url);
    m_bodyStarted = false;
    m_requestedFrom = m_written;
    if (m_written > 0)
        request.setRawHeader("Range", "bytes=" + QByteArray::number(m_written) + '-');
    // Bytes must arrive as stored, or the checksum could not be checked.
    request.setRawHeader("Accept-Encoding", "identity");
    return request;
}

QNetworkReply *DriveDownloadJob::send(QNetworkAccessManager *network, const QNetworkRequest &request)
{
    QNetworkReply *reply = network->get(request);
    reply->setReadBufferSize(4 * kReadSize); // bounds memory when the disk is slower than the network
    return reply;
}

void DriveDownloadJob::restartFile()
{
    // Used when a 200 answers a resumed request: the whole file comes again from byte 0, so the
    // bytes, the hash and the count must all start over.
    m_file.resize(0);
    m_file.seek(0);
    m_hash.reset();
    m_written = 0;
}

bool DriveDownloadJob::startBody(QNetworkReply *reply)
{
    m_bodyStarted = true;
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (status == 206) {
        // "bytes FIRST-LAST/TOTAL": it must continue exactly where the file ends.
        const QByteArray range = reply->rawHeader("Content-Range");
        const qsizetype space = range.indexOf(' '), dash = range.indexOf('-'), slash = range.indexOf('/');
        // A header without a space, or with the dash before it, gives -1, which never equals
        // m_written, so the reply is rejected. Example: "bytes 1048576-2097151/2097152" gives
        // first = 1048576, which must equal m_written, and a total of 2097152.
        const qint64 first =
            space >= 0 && dash > space ? range.mid(space + 1, dash - space - 1).toLongLong() : -1;
        if (first != m_written) {
            m_localError =
                DriveError(DriveError::BadReply, tr("The service resumed the download at the wrong place."));
            return false;
        }
        if (slash >= 0 && range.mid(slash + 1) != "*")
            m_total = range.mid(slash + 1).toLongLong();
    } else {
        // A 200 after a Range request means the server ignored the range and is sending the file
        // from the start.
        if (m_written > 0)
            restartFile();
        const QVariant length = reply->header(QNetworkRequest::ContentLengthHeader);
        // -1 means the length is unknown, which turns off the completeness check in
        // exchangeSucceeded().
        m_total = length.isValid() ? length.toLongLong() : -1;
    }
    return true;
}

void DriveDownloadJob::bodyArrived(QNetworkReply *reply)
{
    // After a local error the reply has been aborted, and any data still arriving is ignored.
    if (m_localError.isError())
        return;
    // Only the exchange's first chunk is checked; a rejected resume aborts the reply, and the
    // abort's error is overridden by m_localError in deliverError().
    if (!m_bodyStarted && !startBody(reply)) {
        reply->abort();
        return;
    }
    while (reply->bytesAvailable() > 0) {
        m_buffer.resize(kReadSize);
        const qint64 n = reply->read(m_buffer.data(), kReadSize);
        if (n <= 0)
            break;
        if (m_file.write(m_buffer.constData(), n) != n) {
            m_localError = DriveError(DriveError::LocalFile,
                                      tr("Unable to write %1: %2").arg(m_partialPath, m_file.errorString()));
            reply->abort();
            return;
        }
        // Bytes are hashed only when a checksum was given.
        if (!m_md5.isEmpty())
            m_hash.addData(QByteArrayView(m_buffer.constData(), n));
        m_written += n;
    }
    noteActivity();
    emit progress(m_written, m_total);
    if (m_progress)
        m_progress(m_written, m_total);
}

void DriveDownloadJob::exchangeSucceeded(QNetworkReply *reply, int, const QByteArray &)
{
    // An empty body never calls bodyArrived(), so the status is checked here. A failed check sets
    // m_localError, which the next test reports.
    if (!m_localError.isError() && !m_bodyStarted)
        startBody(reply); // an empty file
    if (m_localError.isError()) {
        fail(m_localError);
        return;
    }
    // Example: m_total 5000 and m_written 4096 is reported as a closed connection, a network error
    // that isTransient() counts as worth retrying. prepareRetry() allows a retry because there is
    // no local error, so the next exchange can resume at 4096.
    if (m_total >= 0 && m_written != m_total) {
        // The network layer can end a reply whose connection closed early as if it were complete.
        failExchange(DriveError::fromNetwork(QNetworkReply::RemoteHostClosedError,
                                             tr("The connection closed before the whole file arrived.")));
        return;
    }
    m_file.close();
    if (!m_md5.isEmpty() && m_hash.result().toHex() != m_md5) {
        fail(DriveError(DriveError::Checksum,
                        tr("The downloaded data does not match the file's checksum; it was discarded.")));
        return;
    }
    // Taken out of the member before finish(), so the handler is not left in m_done to be called a
    // second time.
    auto done = std::move(m_done);
    finish();
    if (done)
        done({});
}

void DriveDownloadJob::removePartial()
{
    // Closed before removal so the open handle does not keep the file.
    m_file.close();
    QFile::remove(m_partialPath);
}

void DriveDownloadJob::deliverError(const DriveError &error)
{
    removePartial();
    auto done = std::move(m_done);
    if (done)
        done(m_localError.isError() ? m_localError : error);
}
