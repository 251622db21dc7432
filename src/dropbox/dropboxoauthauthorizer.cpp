/*
 * Swaps the stored refresh token for a new access token with one form POST to the token endpoint,
 * and reports the outcome through the handler passed to refresh(). On success it replaces the
 * access token, records an expiry and emits accessTokenChanged(). Replies are sorted into three
 * outcomes. Refreshed means a token arrived. Refused means the account must sign in again. Failed
 * means a later try may still succeed. Both the early exit and the network path call the handler
 * only after refresh() has returned.
 */
#include "dropboxoauthauthorizer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrlQuery>

DropboxOAuthAuthorizer::DropboxOAuthAuthorizer(QNetworkAccessManager *network, QUrl tokenUrl, QString appKey,
                                               QString refreshToken, QString accessToken, QObject *parent)
    : QObject(parent)
    , m_network(network)
    , m_tokenUrl(std::move(tokenUrl))
    , m_appKey(std::move(appKey))
    , m_refreshToken(std::move(refreshToken))
    , m_accessToken(std::move(accessToken))
{
}

void DropboxOAuthAuthorizer::refresh(RefreshHandler done)
{
    // The network manager is held by QPointer, so this check also catches a manager that has been
    // destroyed. Without a refresh token or a manager no grant can be made, and the outcome is
    // Refused, reported as signed out.
    if (m_refreshToken.isEmpty() || !m_network) {
        // The failure is deferred with a zero-delay timer, so the handler runs after refresh()
        // returns, just as it does on the network path.
        QTimer::singleShot(0, this, [done] {
            done(RefreshResult::Refused, DropboxError::make(DropboxError::SignedOut, QString()));
        });
        return;
    }
    QUrlQuery form;
    // Each value is percent-encoded as it is added to the form body.
    const auto add = [&form](const QString &key, const QString &value) {
        form.addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
    };
    add(QStringLiteral("grant_type"), QStringLiteral("refresh_token"));
    add(QStringLiteral("refresh_token"), m_refreshToken);
    add(QStringLiteral("client_id"), m_appKey);
    QNetworkRequest request(m_tokenUrl);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded"));
    // A request that transfers no data for 60 seconds is aborted. Its reply then carries no HTTP
    // status and is reported as a network failure below.
    request.setTransferTimeout(60 * 1000);
    QNetworkReply *reply = m_network->post(request, form.query(QUrl::FullyEncoded).toLatin1());
    connect(reply, &QNetworkReply::finished, this, [this, reply, done] {
        // deleteLater keeps the reply readable for the rest of this lambda and frees it once
        // control returns to the event loop.
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray body = reply->readAll();
        if (status == 200) {
            const QJsonObject token = QJsonDocument::fromJson(body).object();
            const QString access = token.value(QLatin1String("access_token")).toString();
            // A 200 reply without an access_token counts as Failed, not Refused, so the refresh
            // token stays in place for a later try.
            if (!access.isEmpty()) {
                m_accessToken = access;
                // expires_in is in seconds. For example, 14400 gives an expiry four hours from
                // now. A missing or non-positive value leaves the expiry invalid, meaning unknown.
                const int lifetime = token.value(QLatin1String("expires_in")).toInt();
                m_expiry = lifetime > 0 ? QDateTime::currentDateTimeUtc().addSecs(lifetime) : QDateTime();
                // The signal is emitted before done runs, so listeners already hold the new token
                // when the caller resumes.
                emit accessTokenChanged();
                done(RefreshResult::Refreshed, {});
                return;
            }
            done(RefreshResult::Failed,
                 DropboxError::make(DropboxError::BadReply, tr("The token endpoint sent no token.")));
            return;
        }
        // Status 0 means no HTTP answer arrived, for example a connection error or a timeout. It
        // is Failed, so it may pass.
        if (status == 0) {
            done(RefreshResult::Failed, DropboxError::fromNetwork(reply->error(), reply->errorString()));
            return;
        }
        const DropboxError error = DropboxError::fromHttp(status, body);
        // invalid_grant: a revoked refresh token; 400/401 for an application key the endpoint no
        // longer accepts. Both need a new sign-in; 5xx and 429 may pass.
        const bool refused = status == 400 || status == 401 || status == 403;
        // Only 400, 401 and 403 give Refused. Every other status, such as 429 or 503, gives
        // Failed.
        done(refused ? RefreshResult::Refused : RefreshResult::Failed, error);
    });
}
