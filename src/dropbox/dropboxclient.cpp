/*
 * Implements the client of one account: each call creates a job with the client, starts it and
 * returns a ticket for it, and the jobs use refreshAccessToken, accessToken and the URL builders.
 * Token refreshes are shared: callers queue in m_refreshWaiters while one refresh runs, and all of
 * them are answered together with its result. The m_alive flag, held weakly by the authorizer's
 * callback, makes a refresh that answers after the client is destroyed do nothing.
 */
#include "dropboxclient.h"

#include "dropboxdownloadjob.h"
#include "dropboxrequestjob.h"
#include "dropboxuploadjob.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkRequest>

DropboxClient::DropboxClient(QNetworkAccessManager *network, std::shared_ptr<DropboxAuthorizer> authorizer,
                             DropboxSettings settings, QObject *parent)
    : QObject(parent)
    , m_network(network)
    , m_authorizer(std::move(authorizer))
    , m_settings(std::move(settings))
{
    // Clamps the settings so the chunk size is at least 1 byte, the single-upload limit at least 0
    // and the attempt count at least 1.
    m_settings.uploadChunkSize = std::max<qint64>(1, m_settings.uploadChunkSize);
    m_settings.singleUploadLimit = std::max<qint64>(0, m_settings.singleUploadLimit);
    m_settings.maxAttempts = std::max(1, m_settings.maxAttempts);
}

// Clearing the shared flag tells a refresh callback that the authorizer still holds that this
// client is gone.
DropboxClient::~DropboxClient()
{
    *m_alive = false;
    // Jobs are children; they abort their replies as they go.
}

void DropboxClient::setAuthorizer(std::shared_ptr<DropboxAuthorizer> authorizer)
{
    m_authorizer = std::move(authorizer);
    // A new grant clears the signed-out state, so later calls are sent again.
    m_signedOut = false;
}

QString DropboxClient::accessToken() const
{
    return m_authorizer ? m_authorizer->accessToken() : QString();
}

void DropboxClient::refreshAccessToken(QObject *context, RefreshHandler done)
{
    // Every caller is queued first; while a refresh is running that refresh answers this waiter
    // too, so at most one refresh is in flight.
    m_refreshWaiters.append({QPointer<QObject>(context), std::move(done)});
    if (m_refreshing)
        return;
    // With no authorizer the refresh is refused at once, but the answer is queued for the event
    // loop so done is never called from inside this call.
    if (!m_authorizer) {
        const bool newlySignedOut = !m_signedOut;
        m_signedOut = true;
        QMetaObject::invokeMethod(
            this,
            [this, newlySignedOut] {
                // The list is taken before the callbacks run, so a callback that asks for another
                // refresh starts a new round instead of being cleared with this one.
                const auto waiters = std::exchange(m_refreshWaiters, {});
                if (newlySignedOut)
                    emit signedOut();
                for (const Waiter &w : waiters) {
                    // Waiters whose context object was destroyed are skipped.
                    if (w.context)
                        w.done(DropboxAuthorizer::RefreshResult::Refused,
                               DropboxError::make(DropboxError::SignedOut, {}));
                }
            },
            Qt::QueuedConnection);
        return;
    }
    m_refreshing = true;
    std::weak_ptr<bool> alive = m_alive;
    m_authorizer->refresh([this, alive](DropboxAuthorizer::RefreshResult result, const DropboxError &error) {
        // The client may have been destroyed before the authorizer answered.
        if (alive.expired() || !*alive.lock())
            return;
        m_refreshing = false;
        // signedOut is emitted only on the first refusal; a Failed result leaves the signed-out
        // state as it was.
        const bool newlySignedOut = result == DropboxAuthorizer::RefreshResult::Refused && !m_signedOut;
        if (result == DropboxAuthorizer::RefreshResult::Refused)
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

QUrl DropboxClient::rpcUrl(const QString &route) const
{
    QUrl url = m_settings.apiUrl;
    QString path = url.path();
    // A slash is added only when missing, so base paths /2 and /2/ both give /2/files/list_folder.
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + route);
    return url;
}

QUrl DropboxClient::contentUrl(const QString &route) const
{
    QUrl url = m_settings.contentUrl;
    QString path = url.path();
    if (!path.endsWith(QLatin1Char('/')))
        path += QLatin1Char('/');
    url.setPath(path + route);
    return url;
}

QByteArray DropboxClient::encodeArg(const QJsonObject &arg)
{
    // Non-ASCII can only occur inside JSON strings, where a \u escape means the same character.
    const QString json = QString::fromUtf8(QJsonDocument(arg).toJson(QJsonDocument::Compact));
    QByteArray out;
    out.reserve(json.size() + 16);
    for (const QChar c : json) {
        const char16_t unit = c.unicode();
        if (unit > 0x7e) {
            out += "\\u";
            out += QByteArray::number(unit, 16).rightJustified(4, '0');
        } else {
            out += char(unit);
        }
    }
    return out;
}

QJsonObject DropboxClient::decodeResult(const QByteArray &header)
{
    return QJsonDocument::fromJson(header).object();
}

DropboxTicket DropboxClient::rpc(const QString &route, const QJsonObject &arg, JsonHandler done)
{
    auto *job = new DropboxRequestJob(this, route, arg, true, std::move(done));
    job->start();
    return DropboxTicket(job);
}

DropboxTicket DropboxClient::rpc(const QString &route, JsonHandler done)
{
    auto *job = new DropboxRequestJob(this, route, {}, false, std::move(done));
    job->start();
    return DropboxTicket(job);
}

DropboxTicket DropboxClient::download(const QString &path, const QString &partialPath,
                                      ProgressHandler progress, JsonHandler done)
{
    auto *job = new DropboxDownloadJob(this, path, partialPath, std::move(progress), std::move(done));
    job->begin();
    return DropboxTicket(job);
}

DropboxTicket DropboxClient::upload(const QString &localPath, const QJsonObject &commit,
                                    ProgressHandler progress, JsonHandler done)
{
    auto *job = new DropboxUploadJob(this, localPath, commit, std::move(progress), std::move(done));
    job->begin();
    return DropboxTicket(job);
}

DropboxTicket DropboxClient::thumbnail(const QJsonObject &arg, BytesHandler done)
{
    auto *job = new DropboxRequestJob(this, QStringLiteral("files/get_thumbnail_v2"), arg, std::move(done));
    job->start();
    return DropboxTicket(job);
}

DropboxTicket DropboxClient::thumbnail(const QString &path, const QJsonObject &options, BytesHandler done)
{
    QJsonObject arg = options;
    // The path resource replaces any resource entry already present in options.
    arg.insert(
        QStringLiteral("resource"),
        QJsonObject {{QStringLiteral(".tag"), QStringLiteral("path")}, {QStringLiteral("path"), path}});
    return thumbnail(arg, std::move(done));
}
