/*
 * Fetches one URL as a DriveJob. buildRequest empties the buffer and builds a GET request, and
 * bodyArrived appends each streamed piece and fails the job once the total passes m_maxBytes. On
 * success exchangeSucceeded hands the bytes to the handler, and on failure deliverError hands over
 * the error.
 */
#include "drivefetchjob.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>

DriveFetchJob::DriveFetchJob(DriveClient *client, QUrl url, bool withCredentials, qint64 maxBytes,
                             DriveClient::BytesHandler done)
    : DriveJob(client)
    , m_url(std::move(url))
    , m_withCredentials(withCredentials)
    , m_maxBytes(maxBytes)
    , m_done(std::move(done))
{
}

QNetworkRequest DriveFetchJob::buildRequest()
{
    m_body.clear(); // a retry reads from the start
    return QNetworkRequest(m_url);
}

QNetworkReply *DriveFetchJob::send(QNetworkAccessManager *network, const QNetworkRequest &request)
{
    return network->get(request);
}

void DriveFetchJob::bodyArrived(QNetworkReply *reply)
{
    m_body += reply->readAll();
    // The bound is checked after each append, so the buffer can go past m_maxBytes by up to one
    // read before the job fails.
    if (m_body.size() > m_maxBytes)
        fail(DriveError(DriveError::BadReply, tr("The service sent more than %1 bytes.").arg(m_maxBytes)));
}

void DriveFetchJob::exchangeSucceeded(QNetworkReply *, int, const QByteArray &)
{
    if (isFinished())
        return; // refused in bodyArrived
    // The handler and body are moved out before finish(), so the job holds neither by the time the
    // handler runs.
    auto done = std::move(m_done);
    const QByteArray body = std::move(m_body);
    finish();
    if (done)
        done(body, {});
}

void DriveFetchJob::deliverError(const DriveError &error)
{
    auto done = std::move(m_done);
    if (done)
        done({}, error);
}
