#include "googledriveauth.h"

#include "accounts/uninitializedaccount.h"
#include "driveclient.h"
#include "driveoauthauthorizer.h"
#include "googledriveaccount.h"
#include "oauthloopback.h"
#include "settings/defaults.h"
#include "system/applog.h"

#include <QCryptographicHash>
#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QProcess>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrlQuery>

namespace {
const QLatin1String kClientDomain(".apps.googleusercontent.com");
const QLatin1String kSchemePrefix("com.googleusercontent.apps.");
// A sign-in the user never finishes in the browser stops waiting after this long.
constexpr int kBrowserTimeoutMs = 15 * 60 * 1000;

QByteArray randomUrlSafe(int bytes)
{
    QByteArray data(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(data.begin(), data.end());
    return data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

QByteArray formEncode(const QList<QPair<QString, QString>> &pairs)
{
    QByteArray out;
    for (const auto &[key, value] : pairs) {
        if (!out.isEmpty())
            out += '&';
        out += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
    }
    return out;
}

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

QString describeTokenError(int status, const QByteArray &body)
{
    // Only the error fields: the body of a token endpoint is never logged as a whole.
    const QJsonObject object = QJsonDocument::fromJson(body).object();
    const QString error = object.value(QLatin1String("error")).toString();
    const QString description = object.value(QLatin1String("error_description")).toString();
    QString text = QStringLiteral("The token endpoint refused the code (HTTP %1)").arg(status);
    if (!error.isEmpty())
        text += QStringLiteral(": ") + error;
    if (!description.isEmpty())
        text += QStringLiteral(" (") + description + QLatin1Char(')');
    return text + QLatin1Char('.');
}

void logAuthError(const QString &description)
{
    AppLog::log(QStringLiteral("Google Drive auth error:\n") + description);
}
} // namespace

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
    if (const QString id = Defaults::googleClientId().value().value_or(QString()).trimmed(); !id.isEmpty())
        s.clientId = id;
    if (const QString secret = Defaults::googleClientSecret().value().value_or(QString()).trimmed();
        !secret.isEmpty())
        s.clientSecret = secret;
    if (const auto url = settingUrl(Defaults::googleAuthorizationUrl()))
        s.authorizationUrl = *url;
    s.tokenUrl = DriveSettings::fromDefaults().tokenUrl;
    const QString form = Defaults::googleRedirectForm().value().value_or(QString()).trimmed();
    s.redirect = form.compare(QLatin1String("loopback"), Qt::CaseInsensitive) == 0 ? Redirect::loopback
                                                                                   : Redirect::customScheme;
    return s;
}

QUrl GoogleAuthSettings::customSchemeRedirect() const
{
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

struct GoogleDriveAuth::Flow
{
    GoogleAuthSettings settings;
    DriveSettings drive;
    std::optional<AccountConfig> existing;
    AccountConfig config;
    QByteArray state;
    QByteArray verifier;
    QUrl redirect;
    QPointer<OAuthLoopback> loopback;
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
{
}

GoogleDriveAuth::~GoogleDriveAuth()
{
    abandon();
}

QString GoogleDriveAuth::driveScope()
{
    return QStringLiteral("https://www.googleapis.com/auth/drive");
}

QUrl GoogleDriveAuth::pendingRedirectUri() const
{
    return m_pending ? m_pending->redirect : QUrl();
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
    if (!m_pending)
        return;
    if (m_pending->loopback) {
        m_pending->loopback->close();
        m_pending->loopback->deleteLater();
    }
    m_pending.reset();
}

void GoogleDriveAuth::start(std::optional<AccountConfig> existing)
{
    abandon();
    auto flow = std::make_shared<Flow>();
    flow->settings = authSettings ? authSettings() : GoogleAuthSettings::fromDefaults();
    flow->drive = driveSettings ? driveSettings() : DriveSettings::fromDefaults();
    flow->existing = existing;
    flow->state = randomUrlSafe(24);
    flow->verifier = randomUrlSafe(48); // 64 characters of the unreserved set
    if (flow->settings.redirect == GoogleAuthSettings::Redirect::loopback) {
        auto *loopback = new OAuthLoopback(this);
        if (!loopback->listen()) {
            delete loopback;
            logAuthError(QStringLiteral("No local port could be opened for the sign-in."));
            return;
        }
        flow->loopback = loopback;
        flow->redirect = loopback->redirectUri();
        std::weak_ptr<Flow> weak = flow;
        loopback->redirected = [this, weak](const QUrl &url) {
            const std::shared_ptr<Flow> waiting = weak.lock();
            if (!waiting || waiting != m_pending)
                return QString();
            return resume(waiting, url);
        };
    } else {
        flow->redirect = flow->settings.customSchemeRedirect();
        if (!flow->redirect.isValid()) {
            logAuthError(QStringLiteral("The client identifier %1 has no custom-scheme redirect; use the "
                                        "loopback redirect (googleRedirectForm=loopback).")
                             .arg(flow->settings.clientId));
            return;
        }
    }

    const QByteArray challenge =
        QCryptographicHash::hash(flow->verifier, QCryptographicHash::Sha256)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    QUrl url = flow->settings.authorizationUrl;
    QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    if (!query.isEmpty())
        query += '&';
    query += formEncode({{QStringLiteral("client_id"), flow->settings.clientId},
                         {QStringLiteral("redirect_uri"), flow->redirect.toString(QUrl::FullyEncoded)},
                         {QStringLiteral("response_type"), QStringLiteral("code")},
                         {QStringLiteral("scope"), driveScope() + QStringLiteral(" email")},
                         {QStringLiteral("state"), QString::fromLatin1(flow->state)},
                         {QStringLiteral("code_challenge"), QString::fromLatin1(challenge)},
                         {QStringLiteral("code_challenge_method"), QStringLiteral("S256")}});
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);

    m_pending = flow;
    std::weak_ptr<Flow> weak = flow;
    QTimer::singleShot(kBrowserTimeoutMs, this, [this, weak] {
        if (const auto waiting = weak.lock(); waiting && waiting == m_pending) {
            abandon();
            logAuthError(QStringLiteral("The sign-in was not completed in the browser."));
        }
    });
    if (!openUrl || !openUrl(url)) {
        abandon();
        logAuthError(QStringLiteral("Unable to open the browser."));
    }
}

bool GoogleDriveAuth::handleRedirect(const QUrl &url)
{
    const auto matches = [&url](const QUrl &redirect) {
        return redirect.isValid() && url.scheme().compare(redirect.scheme(), Qt::CaseInsensitive) == 0
            && url.host().isEmpty() && url.path() == redirect.path();
    };
    if (m_pending && m_pending->settings.redirect == GoogleAuthSettings::Redirect::customScheme
        && matches(m_pending->redirect)) {
        resume(m_pending, url);
        return true;
    }
    const GoogleAuthSettings current = authSettings ? authSettings() : GoogleAuthSettings::fromDefaults();
    if (!matches(current.customSchemeRedirect()))
        return false;
    logAuthError(
        QStringLiteral("A sign-in answer arrived while no sign-in was waiting for one; it was ignored."));
    return true;
}

QString GoogleDriveAuth::resume(std::shared_ptr<Flow> flow, const QUrl &url)
{
    if (flow == m_pending) {
        if (flow->loopback)
            flow->loopback->deleteLater();
        m_pending.reset();
    }
    const QString failedPage = QStringLiteral("Perchly could not sign in to Google Drive. You can close this "
                                              "tab and return to Perchly.");
    const QUrlQuery query(url);
    const QString state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    // Without the state this sign-in sent, the answer may come from somewhere else: never use it.
    if (state.isEmpty() || state.toLatin1() != flow->state) {
        fail(flow,
             QStringLiteral("The answer from the browser does not belong to this sign-in (its state "
                            "does not match), so it was not used."));
        return failedPage;
    }
    if (query.hasQueryItem(QStringLiteral("error"))) {
        const QString error = query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
        const QString description =
            query.queryItemValue(QStringLiteral("error_description"), QUrl::FullyDecoded);
        fail(flow,
             error == QLatin1String("access_denied")
                 ? QStringLiteral("Access to Google Drive was denied in the browser (access_denied).")
                 : QStringLiteral("Google ended the sign-in: %1%2")
                       .arg(error,
                            description.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(description)));
        return failedPage;
    }
    const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    if (code.isEmpty()) {
        fail(flow, QStringLiteral("The answer from the browser carries no authorisation code."));
        return failedPage;
    }
    exchange(flow, code);
    return OAuthLoopback::closeTabText();
}

void GoogleDriveAuth::exchange(const std::shared_ptr<Flow> &flow, const QString &code)
{
    if (!m_network) {
        fail(flow, QStringLiteral("The network is not available."));
        return;
    }
    QNetworkRequest request(flow->settings.tokenUrl);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded"));
    request.setTransferTimeout(60 * 1000);
    QList<QPair<QString, QString>> form {
        {QStringLiteral("code"), code},
        {QStringLiteral("code_verifier"), QString::fromLatin1(flow->verifier)},
        {QStringLiteral("redirect_uri"), flow->redirect.toString(QUrl::FullyEncoded)},
        {QStringLiteral("client_id"), flow->settings.clientId}};
    if (!flow->settings.clientSecret.isEmpty())
        form.append({QStringLiteral("client_secret"), flow->settings.clientSecret});
    form.append({QStringLiteral("grant_type"), QStringLiteral("authorization_code")});
    QNetworkReply *reply = m_network->post(request, formEncode(form));
    connect(reply, &QNetworkReply::finished, this, [this, reply, flow] {
        reply->deleteLater();
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray body = reply->readAll();
        if (status == 0) {
            fail(flow, QStringLiteral("The token endpoint could not be reached: ") + reply->errorString());
            return;
        }
        if (status != 200) {
            fail(flow, describeTokenError(status, body));
            return;
        }
        exchanged(flow, QJsonDocument::fromJson(body).object());
    });
}

void GoogleDriveAuth::exchanged(const std::shared_ptr<Flow> &flow, const QJsonObject &token)
{
    flow->grant.accessToken = token.value(QLatin1String("access_token")).toString();
    flow->grant.refreshToken = token.value(QLatin1String("refresh_token")).toString();
    if (flow->grant.accessToken.isEmpty() || flow->grant.refreshToken.isEmpty()) {
        fail(flow, QStringLiteral("The token endpoint sent no access token or no refresh token."));
        return;
    }
    if (const int lifetime = token.value(QLatin1String("expires_in")).toInt(); lifetime > 0)
        flow->grant.expiry = QDateTime::currentDateTimeUtc().addSecs(lifetime);

    flow->config = flow->existing.value_or(
        AccountConfig {QUuid::createUuid(), Brand::googleDrive, Sort::recent, true, std::nullopt});
    flow->validated = true;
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
    flow->client->execute(about, [this, flow](const QJsonObject &result, const DriveError &error) {
        const QString address =
            result.value(QLatin1String("user")).toObject().value(QLatin1String("emailAddress")).toString();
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
    QPointer<GoogleDriveAuth> self(this);
    m_store.save(flow->config.uuid, flow->grant, [self, flow](Keychain::Status status, const QString &error) {
        if (!self)
            return;
        // Without the keychain the account still works in this run; it cannot be restored later.
        if (status != Keychain::Status::ok)
            AppLog::log(QStringLiteral("Google Drive keychain error:\n") + error);
        self->m_store.persistRefreshes(flow->config.uuid, flow->authorizer.get(), flow->grant.email);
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
    if (flow->validated && authFailed)
        authFailed(flow->config.uuid, reason);
}
