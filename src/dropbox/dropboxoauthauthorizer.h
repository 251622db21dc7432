#pragma once

#include "dropboxauthorizer.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QUrl>

class QNetworkAccessManager;

// The OAuth 2.0 refresh-token grant against the Dropbox token endpoint (form POST of grant_type,
// refresh_token and client_id = the application key; a PKCE client has no secret). Holds the
// tokens in memory only: whoever builds it reads them from the keychain and may store a new
// access token on accessTokenChanged(). The tokens never reach a log. Main thread only.
class DropboxOAuthAuthorizer : public QObject, public DropboxAuthorizer
{
    Q_OBJECT

public:
    DropboxOAuthAuthorizer(QNetworkAccessManager *network, QUrl tokenUrl, QString appKey,
                           QString refreshToken, QString accessToken = {}, QObject *parent = nullptr);

    QString accessToken() const override { return m_accessToken; }
    void refresh(RefreshHandler done) override;

    QString refreshToken() const { return m_refreshToken; }
    // When the current access token runs out, as the token endpoint said (invalid if unknown).
    QDateTime expiry() const { return m_expiry; }

signals:
    void accessTokenChanged();

private:
    QPointer<QNetworkAccessManager> m_network;
    QUrl m_tokenUrl;
    QString m_appKey;
    QString m_refreshToken;
    QString m_accessToken;
    QDateTime m_expiry;
};
