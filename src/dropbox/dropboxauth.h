#pragma once

#include "accounts/accountconfig.h"
#include "dropboxsettings.h"
#include "dropboxtokenstore.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>

class DropboxAccount;
class Keychain;
class OAuthFlow;
class QNetworkAccessManager;
class UninitializedAccount;

// The application of the Dropbox sign-in and where the browser sends the user back.
struct DropboxAuthSettings
{
    enum class Redirect {
        customScheme, // db-<key>://2/token, through the desktop
        loopback, // http://127.0.0.1:PORT/, answered by the program itself
    };

    static QString defaultAppKey();

    QString appKey = defaultAppKey();
    QUrl authorizationUrl = QUrl(QStringLiteral("https://www.dropbox.com/oauth2/authorize"));
    QUrl tokenUrl = DropboxSettings().tokenUrl;
    Redirect redirect = Redirect::customScheme;

    // The settings store's values over the defaults above.
    static DropboxAuthSettings fromDefaults();

    // "db-" + the key + "://2/token"; empty when the key is not lower-case letters and digits.
    QString customSchemeRedirect() const;
};

// Adds Dropbox accounts: the authorisation-code flow with PKCE in the user's browser (OAuthFlow),
// asking for a refresh token (token_access_type=offline). With the tokens it shows the
// "Loading..." row, asks users/get_current_account for the account's id and e-mail address, keeps
// the grant in the keychain under that id and hands the finished account on. Failures are
// logged; one that happens after the row appeared also reaches authFailed, so that the row goes
// and the user learns why. Main thread only.
class DropboxAuth : public QObject
{
    Q_OBJECT
public:
    DropboxAuth(QNetworkAccessManager *network, Keychain *keychain, QObject *parent = nullptr);
    ~DropboxAuth() override;

    std::function<void(const std::shared_ptr<UninitializedAccount> &placeholder)> authValidated;
    std::function<void(const std::shared_ptr<DropboxAccount> &account)> authCompletion;
    std::function<void(const QUuid &account, const QString &reason)> authFailed;

    // How the browser is opened and where the settings come from; tests replace them.
    std::function<bool(const QUrl &url)> openUrl;
    std::function<DropboxAuthSettings()> authSettings;
    std::function<DropboxSettings()> dropboxSettings;

    // Starts a sign-in for a new account. A sign-in still waiting for the browser is abandoned.
    void signIn();
    // A URL from outside: true when it is a redirect of the key's scheme (then it is consumed,
    // whether or not a sign-in was waiting for it).
    bool handleRedirect(const QUrl &url);

    bool isWaitingForBrowser() const;
    QUrl pendingRedirectUri() const;

private:
    void tokenReceived(const QJsonObject &token);
    void fail(const QUuid &uuid, const QString &reason);

    QPointer<QNetworkAccessManager> m_network;
    DropboxTokenStore m_store;
    OAuthFlow *m_flow;
    DropboxAuthSettings m_settings; // of the sign-in under way
};
