/*
 * Builds the sign-in settings from the settings store, runs a new Dropbox sign-in through
 * OAuthFlow and turns its token reply into an account. signIn copies the settings into m_settings
 * and starts the flow from them; tokenReceived later uses the same token URL and key for the
 * refresh authorizer, so one sign-in's settings stay fixed while it runs. tokenReceived shows a
 * placeholder row through authValidated, asks users/get_current_account on a new client, saves the
 * grant in the keychain under the returned account id and hands the account to authCompletion. The
 * reply callbacks hold a QPointer to this object, so replies that arrive after it is destroyed are
 * dropped.
 */
#include "dropboxauth.h"

#include "accounts/uninitializedaccount.h"
#include "dropboxaccount.h"
#include "dropboxclient.h"
#include "dropboxoauthauthorizer.h"
#include "settings/defaults.h"
#include "system/applog.h"
#include "system/oauthflow.h"

#include <QDesktopServices>
#include <QJsonObject>
#include <QProcess>

namespace {
void logAuthError(const QString &description)
{
    AppLog::log(QStringLiteral("Dropbox resume auth error:\n") + description);
}

// Only a URL with both a scheme and a host counts; an unset, blank or relative setting gives
// nullopt, so the caller keeps its built-in URL.
std::optional<QUrl> settingUrl(StringDefault &setting)
{
    const QString text = setting.value().value_or(QString()).trimmed();
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    return url;
}
} // namespace

QString DropboxAuthSettings::defaultAppKey()
{
    return QStringLiteral("k8wq3rzt6pmx2vb");
}

DropboxAuthSettings DropboxAuthSettings::fromDefaults()
{
    DropboxAuthSettings s;
    // The value is trimmed, and a blank or unset key keeps the default key.
    if (const QString key = Defaults::dropboxAppKey().value().value_or(QString()).trimmed(); !key.isEmpty())
        s.appKey = key;
    if (const auto url = settingUrl(Defaults::dropboxAuthorizationUrl()))
        s.authorizationUrl = *url;
    s.tokenUrl = DropboxSettings::fromDefaults().tokenUrl;
    const QString form = Defaults::dropboxRedirectForm().value().value_or(QString()).trimmed();
    // Only the text "loopback", in any case, picks the loopback redirect; anything else, including
    // an unset setting, means the custom scheme.
    s.redirect = form.compare(QLatin1String("loopback"), Qt::CaseInsensitive) == 0 ? Redirect::loopback
                                                                                   : Redirect::customScheme;
    return s;
}

QString DropboxAuthSettings::customSchemeRedirect() const
{
    // The key becomes part of a URL scheme, so it must be non-empty and contain only ASCII
    // lower-case letters and digits; a key with an upper-case letter or a dash gives an empty
    // result.
    const bool plain = !appKey.isEmpty() && std::all_of(appKey.cbegin(), appKey.cend(), [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
    });
    if (!plain)
        return {};
    return QStringLiteral("db-") + appKey + QStringLiteral("://2/token");
}

DropboxAuth::DropboxAuth(QNetworkAccessManager *network, Keychain *keychain, QObject *parent)
    : QObject(parent)
    , openUrl([](const QUrl &url) {
        return QDesktopServices::openUrl(url)
            || QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
    })
    , authSettings([] { return DropboxAuthSettings::fromDefaults(); })
    , dropboxSettings([] { return DropboxSettings::fromDefaults(); })
    , m_network(network)
    , m_store(keychain)
    , m_flow(new OAuthFlow(network, this))
{
    // The flow reads the member at call time, so an openUrl that a test sets after construction
    // still takes effect; a null openUrl counts as a failure.
    m_flow->openUrl = [this](const QUrl &url) { return openUrl && openUrl(url); };
    m_flow->succeeded = [this](const QJsonObject &token) { tokenReceived(token); };
    // Before the token arrived there is no row yet: the failure goes to the log only.
    m_flow->failed = [](const QString &reason) { logAuthError(reason); };
}

DropboxAuth::~DropboxAuth() = default;

bool DropboxAuth::isWaitingForBrowser() const
{
    return m_flow->isWaitingForBrowser();
}

QUrl DropboxAuth::pendingRedirectUri() const
{
    return m_flow->pendingRedirectUri();
}

void DropboxAuth::signIn()
{
    // The settings are read once per sign-in; tokenReceived builds its authorizer from m_settings,
    // so later changes in the settings store do not reach a sign-in under way.
    m_settings = authSettings ? authSettings() : DropboxAuthSettings::fromDefaults();
    OAuthFlow::Request request;
    request.authorizationUrl = m_settings.authorizationUrl;
    request.tokenUrl = m_settings.tokenUrl;
    request.clientId = m_settings.appKey;
    request.serviceName = QStringLiteral("Dropbox");
    request.loopback = m_settings.redirect == DropboxAuthSettings::Redirect::loopback;
    if (!request.loopback) {
        request.customRedirect = m_settings.customSchemeRedirect();
        // No custom scheme can be formed from this key, so the flow is not started and the failure
        // goes to the log only.
        if (request.customRedirect.isEmpty()) {
            logAuthError(QStringLiteral("The application key %1 has no db- URL scheme; use the loopback "
                                        "redirect (dropboxRedirectForm=loopback).")
                             .arg(m_settings.appKey));
            return;
        }
    }
    // Offline access makes the token reply carry a refresh token, which tokenReceived requires.
    request.authorizationParameters = {{QStringLiteral("token_access_type"), QStringLiteral("offline")}};
    m_flow->start(request);
}

bool DropboxAuth::handleRedirect(const QUrl &url)
{
    if (m_flow->handleRedirect(url))
        return true;
    // The settings are read afresh instead of from m_settings, because no sign-in may have run to
    // fill them.
    const DropboxAuthSettings current = authSettings ? authSettings() : DropboxAuthSettings::fromDefaults();
    const QString redirect = current.customSchemeRedirect();
    if (redirect.isEmpty() || !OAuthFlow::isRedirect(url, QUrl(redirect, QUrl::StrictMode)))
        return false;
    // The URL has the key's scheme but the flow was not waiting for it; it is still reported as
    // handled so that it is not passed on elsewhere.
    logAuthError(
        QStringLiteral("A sign-in answer arrived while no sign-in was waiting for one; it was ignored."));
    return true;
}

void DropboxAuth::tokenReceived(const QJsonObject &token)
{
    DropboxGrant grant;
    grant.accessToken = token.value(QLatin1String("access_token")).toString();
    grant.refreshToken = token.value(QLatin1String("refresh_token")).toString();
    // Without a refresh token nothing is created, and no row exists yet, so only the log hears of
    // it.
    if (grant.refreshToken.isEmpty()) {
        logAuthError(QStringLiteral("The token endpoint sent no refresh token."));
        return;
    }
    // A missing or non-positive expires_in leaves the expiry unset; 14400 gives an expiry four
    // hours from now in UTC.
    if (const int lifetime = token.value(QLatin1String("expires_in")).toInt(); lifetime > 0)
        grant.expiry = QDateTime::currentDateTimeUtc().addSecs(lifetime);

    AccountConfig config {QUuid::createUuid(), Brand::dropbox, Sort::recent, true, std::nullopt};
    // The placeholder row appears before the account lookup; fail reports its uuid later so that
    // this row can be removed.
    if (authValidated)
        authValidated(UninitializedAccount::make(config, AccountLoadingPhase::loading));

    const DropboxSettings settings = dropboxSettings ? dropboxSettings() : DropboxSettings::fromDefaults();
    auto authorizer = std::make_shared<DropboxOAuthAuthorizer>(
        m_network.data(), m_settings.tokenUrl, m_settings.appKey, grant.refreshToken, grant.accessToken);
    // The authorizer and the client are captured by the callbacks, so they stay alive until the
    // account is created with the client.
    auto client = std::make_shared<DropboxClient>(m_network.data(), authorizer, settings);
    QPointer<DropboxAuth> self(this);
    client->rpc(
        QStringLiteral("users/get_current_account"),
        [self, config, grant, authorizer, client](const QJsonObject &result,
                                                  const DropboxError &error) mutable {
            // This object may have been destroyed while the request was in flight; the result is
            // then dropped.
            if (!self)
                return;
            const QString accountId = result.value(QLatin1String("account_id")).toString();
            const QString email = result.value(QLatin1String("email")).toString();
            if (error || accountId.isEmpty() || email.isEmpty()) {
                self->fail(config.uuid,
                           QStringLiteral("Dropbox did not tell Perchly which account signed in: ")
                               + (error ? error.description() : QStringLiteral("the answer names none.")));
                return;
            }
            // The service's account id becomes both the keychain key and the account's altId.
            config.altId = accountId;
            self->m_store.save(
                accountId, grant,
                [self, config, email, authorizer, client](Keychain::Status status, const QString &message) {
                    if (!self)
                        return;
                    // Without the keychain the account still works in this run; it cannot be
                    // restored later.
                    if (status != Keychain::Status::ok)
                        AppLog::log(QStringLiteral("Dropbox keychain error:\n") + message);
                    // This runs whatever the keychain status was, so the account is still created
                    // when saving failed.
                    self->m_store.persistRefreshes(*config.altId, authorizer.get());
                    auto account = Account::create<DropboxAccount>(config, email, client);
                    if (self->authCompletion)
                        self->authCompletion(account);
                });
        });
}

void DropboxAuth::fail(const QUuid &uuid, const QString &reason)
{
    logAuthError(reason);
    if (authFailed)
        authFailed(uuid, reason);
}
