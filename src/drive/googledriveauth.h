#pragma once

#include "accounts/accountconfig.h"
#include "drivesettings.h"
#include "drivetokenstore.h"

#include <QObject>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class DriveOAuthAuthorizer;
class GoogleDriveAccount;
class Keychain;
class OAuthFlow;
class QNetworkAccessManager;
class UninitializedAccount;

// The OAuth client of the Google sign-in and where the browser sends the user back.
struct GoogleAuthSettings
{
    enum class Redirect {
        customScheme, // com.googleusercontent.apps.<id>:/oauth2redirect/google, through the desktop
        loopback, // http://127.0.0.1:PORT/, answered by the program itself
    };

    static QString defaultClientId();
    static QString defaultClientSecret();

    QString clientId = defaultClientId();
    QString clientSecret = defaultClientSecret();
    QUrl authorizationUrl = QUrl(QStringLiteral("https://accounts.google.com/o/oauth2/v2/auth"));
    QUrl tokenUrl = DriveSettings().tokenUrl;
    Redirect redirect = Redirect::customScheme;

    // The settings store's values over the defaults above.
    static GoogleAuthSettings fromDefaults();

    // The reverse-DNS redirect of the client id: Google's prefix for installed-application clients,
    // the id without its domain, then ":/oauth2redirect/google". Invalid when the id has no such form.
    QUrl customSchemeRedirect() const;
};

// Adds Google Drive accounts: the OAuth 2.0 authorisation-code flow with PKCE (S256) and a
// `state` that must come back unchanged, in the user's browser. The redirect arrives either as a
// URL of the client's custom scheme (handleRedirect(), fed by the program's URL requests) or on a
// loopback port. The code is exchanged at the token endpoint; the grant goes to the keychain and
// the new account to the handlers. Failures are logged; one that happens after authValidated also
// reaches authFailed, so that the placeholder goes and the user learns why. Main thread only.
class GoogleDriveAuth : public QObject
{
    Q_OBJECT
public:
    GoogleDriveAuth(QNetworkAccessManager *network, Keychain *keychain, QObject *parent = nullptr);
    ~GoogleDriveAuth() override;

    static QString driveScope();

    // A new account: its "Loading..." placeholder, then the finished account.
    std::function<void(const std::shared_ptr<UninitializedAccount> &placeholder)> authValidated;
    std::function<void(const std::shared_ptr<GoogleDriveAccount> &account)> authCompletion;
    // A sign-in that ended without an account after authValidated (or after reauthorizing began):
    // the account's UUID and a sentence for the user.
    std::function<void(const QUuid &account, const QString &reason)> authFailed;
    // A new grant for an existing account (signIn(config)), already stored in the keychain.
    std::function<void(const AccountConfig &config, const QString &email,
                       const std::shared_ptr<DriveOAuthAuthorizer> &authorizer)>
        reauthorized;

    // How the browser is opened and where the settings come from; tests replace them.
    std::function<bool(const QUrl &url)> openUrl;
    std::function<GoogleAuthSettings()> authSettings;
    std::function<DriveSettings()> driveSettings;

    // Starts a sign-in for a new account. A sign-in still waiting for the browser is abandoned.
    void signIn();
    // Starts a sign-in whose grant goes to the existing account of `config`.
    void signIn(const AccountConfig &config);

    // A URL from outside: true when it is the custom-scheme redirect (then it is consumed, whether
    // or not a sign-in was waiting for it).
    bool handleRedirect(const QUrl &url);

    bool isWaitingForBrowser() const;
    // The redirect URI of the sign-in waiting for the browser.
    QUrl pendingRedirectUri() const;

private:
    struct Flow;
    void start(std::optional<AccountConfig> existing);
    void exchanged(const std::shared_ptr<Flow> &flow, const QJsonObject &token);
    void finish(const std::shared_ptr<Flow> &flow, const QString &email);
    void fail(const std::shared_ptr<Flow> &flow, const QString &reason);
    void abandon();

    QPointer<QNetworkAccessManager> m_network;
    DriveTokenStore m_store;
    OAuthFlow *m_flow;
    // What the sign-in waiting for the browser will make of its token.
    std::shared_ptr<Flow> m_pending;
};
