/*
 * Front door for Drive requests: each call builds the job for its kind of request (query, batch,
 * thumbnail fetch, download, export or upload), starts it and returns a DriveTicket for it. Jobs
 * come back to the client for settings, the access token and refreshAccessToken(), which shares
 * one refresh among all callers waiting at the time. signedOut() is emitted when a refresh is
 * refused or there is no authorizer.
 */
#include "driveclient.h"

#include "drivebatchjob.h"
#include "drivedownloadjob.h"
#include "drivefetchjob.h"
#include "driverequestjob.h"
#include "driveuploadjob.h"

#include <QNetworkAccessManager>

DriveClient::DriveClient(QNetworkAccessManager *network, std::shared_ptr<DriveAuthorizer> authorizer,
                         DriveSettings settings, QObject *parent)
    : QObject(parent)
    , m_network(network)
    , m_authorizer(std::move(authorizer))
    , m_settings(std::move(settings))
{
    // maxAttempts is kept at 1 or more, so each request is sent at least once.
    m_settings.uploadChunkSize = DriveSettings::normalizedChunkSize(m_settings.uploadChunkSize);
    m_settings.maxAttempts = std::max(1, m_settings.maxAttempts);
}

// m_alive is shared with pending authorizer callbacks, which check it and return once the client
// is gone.
DriveClient::~DriveClient()
{
    *m_alive = false;
    // Jobs are children; they abort their replies as they go.
}

void DriveClient::setAuthorizer(std::shared_ptr<DriveAuthorizer> authorizer)
{
    m_authorizer = std::move(authorizer);
    // Clearing the flag lets the next refused refresh emit signedOut() again.
    m_signedOut = false;
}

QString DriveClient::accessToken() const
{
    return m_authorizer ? m_authorizer->accessToken() : QString();
}

void DriveClient::refreshAccessToken(QObject *context, RefreshHandler done)
{
    // Every caller is queued; while a refresh is running, later callers wait for its outcome, and
    // a handler runs only if its context object still exists.
    m_refreshWaiters.append({QPointer<QObject>(context), std::move(done)});
    if (m_refreshing)
        return;
    if (!m_authorizer) {
        m_signedOut = true;
        // Queued so that handlers run after this call has returned; every waiter is refused with
        // SignedOut, and signedOut() is emitted on each such call.
        QMetaObject::invokeMethod(
            this,
            [this] {
                const auto waiters = std::exchange(m_refreshWaiters, {});
                emit signedOut();
                for (const Waiter &w : waiters) {
                    if (w.context)
                        w.done(DriveAuthorizer::RefreshResult::Refused,
                               DriveError(DriveError::SignedOut, {}));
                }
            },
            Qt::QueuedConnection);
        return;
    }
    m_refreshing = true;
    // The callback holds only a weak reference, so it does nothing if it fires after the client is
    // destroyed.
    std::weak_ptr<bool> alive = m_alive;
    m_authorizer->refresh([this, alive](DriveAuthorizer::RefreshResult result, const DriveError &error) {
        if (alive.expired() || !*alive.lock())
            return;
        m_refreshing = false;
        // signedOut() fires only on the change into the signed-out state; waiters are swapped out
        // first, so a handler that asks for another refresh starts a new list.
        const bool newlySignedOut = result == DriveAuthorizer::RefreshResult::Refused && !m_signedOut;
        if (result == DriveAuthorizer::RefreshResult::Refused)
            m_signedOut = true;
        const auto waiters = std::exchange(m_refreshWaiters, {});
        if (newlySignedOut)
            emit signedOut();
        for (const Waiter &w : waiters) {
            if (w.context)
                w.done(result, error);
        }
    });
}

DriveTicket DriveClient::execute(const DriveQuery &query, JsonHandler done, bool fetchAllPages)
{
    auto *job = new DriveRequestJob(this, query, std::move(done), fetchAllPages);
    job->start();
    return DriveTicket(job);
}

DriveTicket DriveClient::executeBatch(const QList<DriveQuery> &queries, BatchHandler done)
{
    auto *job = new DriveBatchJob(this, queries, std::move(done));
    job->begin();
    return DriveTicket(job);
}

// Decides whether a thumbnail fetch carries the token: the API's own scheme, host and port, or
// https to google.com, googleapis.com, googleusercontent.com or one of their subdomains;
// "lh3.googleusercontent.com" passes, "notgoogle.com" fails because the dot is required.
bool DriveClient::sendsCredentialsTo(const QUrl &url) const
{
    if (!url.isValid() || url.host().isEmpty())
        return false;
    const QUrl api = m_settings.apiUrl;
    if (url.scheme() == api.scheme() && url.host() == api.host() && url.port() == api.port())
        return true;
    if (url.scheme() != QLatin1String("https"))
        return false;
    const QString host = url.host().toLower();
    for (const QLatin1String domain : {QLatin1String("google.com"), QLatin1String("googleapis.com"),
                                       QLatin1String("googleusercontent.com")}) {
        if (host == domain || host.endsWith(QLatin1Char('.') + domain))
            return true;
    }
    return false;
}

DriveTicket DriveClient::thumbnail(const QUrl &link, qint64 maxBytes, BytesHandler done)
{
    auto *job = new DriveFetchJob(this, link, sendsCredentialsTo(link), maxBytes, std::move(done));
    job->start();
    return DriveTicket(job);
}

QUrl DriveClient::mediaUrl(const QString &fileId) const
{
    DriveQuery query = DriveQuery::filesGet(fileId);
    // alt=media asks files.get for the file's content instead of its metadata.
    query.set(QStringLiteral("alt"), QStringLiteral("media"));
    return query.url(m_settings.apiUrl);
}

QNetworkRequest DriveClient::authorizedRequest(const QUrl &url) const
{
    QNetworkRequest request(url);
    const QString token = accessToken();
    // Without a token the request goes out without an Authorization header.
    if (!token.isEmpty())
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
    return request;
}

DriveTicket DriveClient::download(const QString &fileId, const QString &partialPath,
                                  const QString &md5Checksum, ProgressHandler progress, DoneHandler done)
{
    auto *job = new DriveDownloadJob(this, mediaUrl(fileId), partialPath, md5Checksum, std::move(progress),
                                     std::move(done));
    job->begin();
    return DriveTicket(job);
}

DriveTicket DriveClient::exportFile(const QString &fileId, const QString &mimeType,
                                    const QString &partialPath, ProgressHandler progress, DoneHandler done)
{
    DriveQuery query;
    // The file id is percent-encoded with slashes included, so it stays a single path segment;
    // exports pass no checksum to the download job.
    query.path = QStringLiteral("files/") + QString::fromLatin1(QUrl::toPercentEncoding(fileId))
        + QStringLiteral("/export");
    query.set(QStringLiteral("mimeType"), mimeType);
    auto *job = new DriveDownloadJob(this, query.url(m_settings.apiUrl), partialPath, {}, std::move(progress),
                                     std::move(done));
    job->begin();
    return DriveTicket(job);
}

DriveTicket DriveClient::upload(const QString &localPath, const QJsonObject &metadata, const QString &fields,
                                ProgressHandler progress, JsonHandler done, const QString &fileId)
{
    auto *job =
        new DriveUploadJob(this, localPath, metadata, fields, fileId, std::move(progress), std::move(done));
    job->begin();
    return DriveTicket(job);
}
