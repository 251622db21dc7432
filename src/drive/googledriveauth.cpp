/*
 * Runs the Google sign-in that adds a Drive account or renews the grant of an existing one.
 * start() builds a Flow from the current settings, sends an OAuthFlow request to the browser and
 * parks the Flow in m_pending. The succeeded callback takes the Flow back and passes the token to
 * exchanged(), which checks the grant, builds the authoriser and client, and gets the e-mail
 * address from the ID token or from an about request. finish() saves the grant to the keychain and
 * only then creates the account or reports the new grant; fail() logs the reason and calls
 * authFailed once the flow is validated. Only one sign-in is pending at a time.
 */
#include "googledriveauth.h"

#include "accounts/uninitializedaccount.h"
#include "driveclient.h"
#include "driveoauthauthorizer.h"
#include "googledriveaccount.h"
#include "settings/defaults.h"
#include "system/applog.h"
#include "system/oauthflow.h"

#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QProcess>

namespace {
const QLatin1String kClientDomain(".apps.googleusercontent.com");
const QLatin1String kSchemePrefix("com.googleusercontent.apps.");
// Reads a URL setting; a blank or invalid value, or one with no scheme or no host, yields nullopt
// so that the caller keeps its default.
std::optional<QUrl> settingUrl(StringDefault &setting)
{
    const QString text = setting.value().value_or(QString()).trimmed();
    const QUrl url(text, QUrl::StrictMode);
    if (text.isEmpty() || !url.isValid() || url.scheme().isEmpty() || url.host().isEmpty())
        return std::nullopt;
    return url;
}

// The e-mail claim of an ID token. The token came straight from the token endpoint over the
// connection the program opened, so its payload is read without checking the signature.
QString idTokenEmail(const QString &idToken)
{
    // The token must have three dot-separated parts, with the claims in the second,
    // base64url-encoded; any other shape, bad encoding, bad JSON or a missing email claim gives an
    // empty string, which makes exchanged() fall back to the about request.
    const QList<QStringView> parts = QStringView(idToken).split(QLatin1Char('.'));
    if (parts.size() != 3)
        return {};
    const auto payload =
        QByteArray::fromBase64Encoding(parts.at(1).toLatin1(), QByteArray::Base64UrlEncoding);
    if (!payload)
        return {};
    const QJsonObject claims = QJsonDocument::fromJson(*payload).object();
    return claims.value(QLatin1String("email")).toString();
}

void logAuthError(const QString &description)
{
    AppLog::log(QStringLiteral("Google Drive auth error:\n") + description);
}
} // namespace

// Fallback for when the settings store holds no client id.
QString GoogleAuthSettings::defaultClientId()
{
    return QStringLiteral("480215937164-q7n3vk2lmd8c0hfxr5t9wzs4jpy1ea6b.apps.googleusercontent.com");
}

QString GoogleAuthSettings::defaultClientSecret()
{
    return QStringLiteral("Qm7vLtRw2XcPa9HsZe4KdNbY");
}

GoogleAuthSettings GoogleAuthSettings::fromDefaults()
{
    GoogleAuthSettings s;
    // Each stored value replaces a field default only when it is non-blank after trimming; the
    // token URL always comes from the Drive settings instead of a setting of its own.
    if (const QString id = Defaults::googleClientId().value().value_or(QString()).trimmed(); !id.isEmpty())
        s.clientId = id;
    if (const QString secret = Defaults::googleClientSecret().value().value_or(QString()).trimmed();
        !secret.isEmpty())
        s.clientSecret = secret;
    if (const auto url = settingUrl(Defaults::googleAuthorizationUrl()))
        s.authorizationUrl = *url;
    s.tokenUrl = DriveSettings::fromDefaults().tokenUrl;
    const QString form = Defaults::googleRedirectForm().value().value_or(QString()).trimmed();
    // Only the word loopback, in any letter case, selects the loopback redirect; a blank or any
    // other value keeps the custom scheme.
    s.redirect = form.compare(QLatin1String("loopback"), Qt::CaseInsensitive) == 0 ? Redirect::loopback
                                                                                   : Redirect::customScheme;
    return s;
}

QUrl GoogleAuthSettings::customSchemeRedirect() const
{
    // Example: the id abc-123.apps.googleusercontent.com gives
    // com.googleusercontent.apps.abc-123:/oauth2redirect/google; an id with another domain, an
    // empty prefix or any character outside lowercase letters, digits and '-' gives an invalid
    // URL.
    if (!clientId.endsWith(kClientDomain))
        return {};
    const QString id = clientId.chopped(kClientDomain.size());
    const bool plain = !id.isEmpty() && std::all_of(id.cbegin(), id.cend(), [](QChar c) {
        return (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
            || (c >= QLatin1Char('0') && c <= QLatin1Char('9')) || c == QLatin1Char('-');
    });
    if (!plain)
        return {};
    return QUrl(kSchemePrefix + id + QStringLiteral(":/oauth2redirect/google"), QUrl::StrictMode);
}

// Everything one sign-in gathers, shared between m_pending and the callbacks that outlive it;
// existing is set only for a re-authorisation, and validated becomes true once the token is
// accepted and config is settled, after which fail() also reports through authFailed.
struct GoogleDriveAuth::Flow
{
    GoogleAuthSettings settings;
    DriveSettings drive;
    std::optional<AccountConfig> existing;
    AccountConfig config;
    bool validated = false;
    DriveGrant grant;
    std::shared_ptr<DriveOAuthAuthorizer> authorizer;
    std::shared_ptr<DriveClient> client;
};

GoogleDriveAuth::GoogleDriveAuth(QNetworkAccessManager *network, Keychain *keychain, QObject *parent)
    : QObject(parent)
    , openUrl([](const QUrl &url) {
        // Without the desktop's services (a platform plugin that has none), the desktop's opener
        // directly.
        return QDesktopServices::openUrl(url)
            || QProcess::startDetached(QStringLiteral("xdg-open"), {url.toString(QUrl::FullyEncoded)});
    })
    , authSettings([] { return GoogleAuthSettings::fromDefaults(); })
    , driveSettings([] { return DriveSettings::fromDefaults(); })
    , m_network(network)
    , m_store(keychain)
    , m_flow(new OAuthFlow(network, this))
{
    // openUrl is read at call time, so a replacement set after construction still takes effect; a
    // null handler counts as failing to open.
    m_flow->openUrl = [this](const QUrl &url) { return openUrl && openUrl(url); };
    m_flow->succeeded = [this](const QJsonObject &token) {
        // Taking the flow out of m_pending first means that a repeated success, or one that
        // arrives after abandon(), finds nothing and is ignored.
        const std::shared_ptr<Flow> flow = std::exchange(m_pending, nullptr);
        if (flow)
            exchanged(flow, token);
    };
    // Before the token arrived nothing was shown: the failure goes to the log only.
    m_flow->failed = [this](const QString &reason) {
        m_pending.reset();
        logAuthError(reason);
    };
}

GoogleDriveAuth::~GoogleDriveAuth()
{
    // Clears the pending flow and abandons the OAuthFlow before that child object is deleted along
    // with this one.
    abandon();
}

QString GoogleDriveAuth::driveScope()
{
    return QStringLiteral("https://www.googleapis.com/auth/drive");
}

QUrl GoogleDriveAuth::pendingRedirectUri() const
{
    return m_flow->pendingRedirectUri();
}

bool GoogleDriveAuth::isWaitingForBrowser() const
{
    return m_flow->isWaitingForBrowser();
}

void GoogleDriveAuth::signIn()
{
    start(std::nullopt);
}

void GoogleDriveAuth::signIn(const AccountConfig &config)
{
    start(config);
}

void GoogleDriveAuth::abandon()
{
    m_flow->abandon();
    m_pending.reset();
}

void GoogleDriveAuth::start(std::optional<AccountConfig> existing)
{
    // Any earlier sign-in is dropped first, so its late token cannot reach the new flow.
    abandon();
    auto flow = std::make_shared<Flow>();
    // The settings are captured once per flow, so a settings change during the browser wait does
    // not affect this sign-in.
    flow->settings = authSettings ? authSettings() : GoogleAuthSettings::fromDefaults();
    flow->drive = driveSettings ? driveSettings() : DriveSettings::fromDefaults();
    flow->existing = existing;

    OAuthFlow::Request request;
    request.authorizationUrl = flow->settings.authorizationUrl;
    request.tokenUrl = flow->settings.tokenUrl;
    request.clientId = flow->settings.clientId;
    request.clientSecret = flow->settings.clientSecret;
    request.serviceName = QStringLiteral("Google Drive");
    request.loopback = flow->settings.redirect == GoogleAuthSettings::Redirect::loopback;
    if (!request.loopback) {
        const QUrl redirect = flow->settings.customSchemeRedirect();
        if (!redirect.isValid()) {
            logAuthError(QStringLiteral("The client identifier %1 has no custom-scheme redirect; use the "
                                        "loopback redirect (googleRedirectForm=loopback).")
                             .arg(flow->settings.clientId));
            // m_pending stays empty and authFailed is not called, since no placeholder was shown
            // yet.
            return;
        }
        request.customRedirect = redirect.toString(QUrl::FullyEncoded);
    }
    // The email scope is requested alongside Drive so that exchanged() can read the address from
    // the token.
    request.authorizationParameters = {{QStringLiteral("scope"), driveScope() + QStringLiteral(" email")}};
    // m_pending is set only after every check has passed, just before the browser flow starts.
    m_pending = flow;
    m_flow->start(request);
}

bool GoogleDriveAuth::handleRedirect(const QUrl &url)
{
    // A URL counts as the custom-scheme redirect when its scheme matches in any case, it has no
    // host and its path is identical; the query is not compared.
    const auto matches = [&url](const QUrl &redirect) {
        return redirect.isValid() && url.scheme().compare(redirect.scheme(), Qt::CaseInsensitive) == 0
            && url.host().isEmpty() && url.path() == redirect.path();
    };
    // A waiting sign-in gets the first chance; otherwise a URL shaped like the current redirect is
    // still consumed and logged, and only other URLs return false.
    if (m_flow->handleRedirect(url))
        return true;
    const GoogleAuthSettings current = authSettings ? authSettings() : GoogleAuthSettings::fromDefaults();
    if (!matches(current.customSchemeRedirect()))
        return false;
    logAuthError(
        QStringLiteral("A sign-in answer arrived while no sign-in was waiting for one; it was ignored."));
    return true;
}

void GoogleDriveAuth::exchanged(const std::shared_ptr<Flow> &flow, const QJsonObject &token)
{
    flow->grant.accessToken = token.value(QLatin1String("access_token")).toString();
    flow->grant.refreshToken = token.value(QLatin1String("refresh_token")).toString();
    // Both tokens are required, because the authoriser renews with the refresh token; this check
    // comes before validated is set, so a failure here is only logged.
    if (flow->grant.accessToken.isEmpty() || flow->grant.refreshToken.isEmpty()) {
        fail(flow, QStringLiteral("The token endpoint sent no access token or no refresh token."));
        return;
    }
    // Example: expires_in 3599 sets expiry to the current UTC time plus 3599 seconds; a missing,
    // zero or negative value leaves expiry untouched.
    if (const int lifetime = token.value(QLatin1String("expires_in")).toInt(); lifetime > 0)
        flow->grant.expiry = QDateTime::currentDateTimeUtc().addSecs(lifetime);

    // A re-authorisation keeps the existing config and its UUID; a new account gets a fresh UUID,
    // the Drive brand and recent sort.
    flow->config = flow->existing.value_or(
        AccountConfig {QUuid::createUuid(), Brand::googleDrive, Sort::recent, true, std::nullopt});
    flow->validated = true;
    // The placeholder is shown only for a new account and before the scope check, so a later
    // refusal reaches authFailed under the same UUID.
    if (!flow->existing && authValidated)
        authValidated(UninitializedAccount::make(flow->config, AccountLoadingPhase::loading));

    // The user may untick Drive on the consent page; such a grant can do nothing here.
    const QString scope = token.value(QLatin1String("scope")).toString();
    if (!scope.isEmpty() && !scope.split(QLatin1Char(' ')).contains(driveScope())) {
        fail(flow,
             QStringLiteral("Perchly was not given access to your Google Drive files. Sign in again and "
                            "allow access to Google Drive."));
        return;
    }

    // The authoriser starts with the fresh access token and holds the refresh token, and the
    // client sends its requests through it.
    flow->authorizer = std::make_shared<DriveOAuthAuthorizer>(
        m_network.data(), flow->settings.tokenUrl, flow->settings.clientId, flow->settings.clientSecret,
        flow->grant.refreshToken, flow->grant.accessToken);
    flow->client = std::make_shared<DriveClient>(m_network.data(), flow->authorizer, flow->drive);

    const QString email = idTokenEmail(token.value(QLatin1String("id_token")).toString());
    if (!email.isEmpty()) {
        finish(flow, email);
        return;
    }
    DriveQuery about;
    about.path = QStringLiteral("about");
    about.set(QStringLiteral("fields"), QStringLiteral("user(emailAddress)"));
    // The flow is captured by shared pointer, so it stays alive until the answer comes even though
    // it is no longer pending.
    flow->client->execute(about, [this, flow](const QJsonObject &result, const DriveError &error) {
        const QString address =
            result.value(QLatin1String("user")).toObject().value(QLatin1String("emailAddress")).toString();
        // A request error and an answer without an address both fail; the reason gives the error's
        // description when there is one.
        if (error || address.isEmpty()) {
            fail(flow,
                 QStringLiteral("Google did not tell Perchly the account's e-mail address: ")
                     + (error ? error.localizedDescription() : QStringLiteral("the answer has none.")));
            return;
        }
        finish(flow, address);
    });
}

void GoogleDriveAuth::finish(const std::shared_ptr<Flow> &flow, const QString &email)
{
    flow->grant.email = email;
    // The keychain may answer after this object is gone; the QPointer turns such an answer into a
    // no-op.
    QPointer<GoogleDriveAuth> self(this);
    m_store.save(flow->config.uuid, flow->grant, [self, flow](Keychain::Status status, const QString &error) {
        if (!self)
            return;
        // Without the keychain the account still works in this run; it cannot be restored later.
        if (status != Keychain::Status::ok)
            AppLog::log(QStringLiteral("Google Drive keychain error:\n") + error);
        // This runs whatever the save status, before the new grant or the new account is handed
        // on.
        self->m_store.persistRefreshes(flow->config.uuid, flow->authorizer.get(), flow->grant.email);
        // A re-authorisation hands over the new authoriser, and the client built here is dropped
        // with the flow; only a new account is created with that client.
        if (flow->existing) {
            if (self->reauthorized)
                self->reauthorized(flow->config, flow->grant.email, flow->authorizer);
            return;
        }
        auto account = Account::create<GoogleDriveAccount>(flow->config, flow->grant.email, flow->client);
        if (self->authCompletion)
            self->authCompletion(account);
    });
}

void GoogleDriveAuth::fail(const std::shared_ptr<Flow> &flow, const QString &reason)
{
    logAuthError(reason);
    // Only failures after validated reach authFailed; earlier ones showed the user nothing and go
    // to the log alone.
    if (flow->validated && authFailed)
        authFailed(flow->config.uuid, reason);
}
