#pragma once

#include "driveauthorizer.h"

#include <QDateTime>
#include <QObject>
#include <QPointer>
#include <QUrl>

class QNetworkAccessManager;

// The OAuth 2.0 refresh-token grant against the token endpoint (form POST of grant_type,
// refresh_token, client_id, client_secret). Holds the tokens in memory only: whoever builds it
// reads them from the keychain and may store a new access token on accessTokenChanged(). The
// tokens never reach a log. Main thread only.
class DriveOAuthAuthorizer : public QObject, public DriveAuthorizer
{
    Q_OBJECT

public:
    DriveOAuthAuthorizer(QNetworkAccessManager *network, QUrl tokenUrl, QString clientId,
                         QString clientSecret, QString refreshToken, QString accessToken = {},
                         QObject *parent = nullptr);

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
    QString m_clientId;
    QString m_clientSecret;
    QString m_refreshToken;
    QString m_accessToken;
    QDateTime m_expiry;
};
