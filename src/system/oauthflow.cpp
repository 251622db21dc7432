/*
 * Runs an OAuth authorisation-code sign-in with PKCE. start builds the authorisation URL with a
 * fresh state and verifier, opens it through openUrl and keeps them as the one pending sign-in.
 * The browser's answer comes back through a LoopbackRedirect callback or through handleRedirect;
 * resume checks it and hands the code to exchange, which posts it to the token endpoint. Results
 * leave only through failed and succeeded. Comparing shared pointers with m_pending, together with
 * the m_generation counter, stops answers, timeouts and replies of an abandoned sign-in from
 * reporting.
 */
#include "oauthflow.h"

#include "loopbackredirect.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRandomGenerator>
#include <QTimer>
#include <QUrlQuery>

namespace {
// A sign-in the user never finishes in the browser stops waiting after this long.
constexpr int kBrowserTimeoutMs = 15 * 60 * 1000;

QByteArray randomUrlSafe(int bytes)
{
    QByteArray data(bytes, Qt::Uninitialized);
    QRandomGenerator::system()->generate(data.begin(), data.end());
    // Unpadded base64url: 24 bytes give 32 characters and 48 give 64, all of them usable in a URL
    // query without escaping.
    return data.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
}

// For status 400 and {"error":"invalid_grant"} this gives "The token endpoint refused the code
// (HTTP 400): invalid_grant."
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
} // namespace

// One sign-in, from start until its answer. Callbacks hold it weakly and compare it with m_pending
// to tell whether it is still the current one.
struct OAuthFlow::Pending
{
    Request request;
    QByteArray state;
    QByteArray verifier;
    QUrl redirect;
    QString redirectText; // as sent
    QPointer<LoopbackRedirect> loopback;
};

OAuthFlow::OAuthFlow(QNetworkAccessManager *network, QObject *parent)
    : QObject(parent)
    , m_network(network)
{
}

OAuthFlow::~OAuthFlow()
{
    abandon();
}

QByteArray OAuthFlow::formEncode(const QList<QPair<QString, QString>> &pairs)
{
    QByteArray out;
    for (const auto &[key, value] : pairs) {
        if (!out.isEmpty())
            out += '&';
        // Both key and value are percent-encoded, so [("a b", "x&y")] gives "a%20b=x%26y"; an
        // empty list gives an empty body.
        out += QUrl::toPercentEncoding(key) + '=' + QUrl::toPercentEncoding(value);
    }
    return out;
}

bool OAuthFlow::isRedirect(const QUrl &url, const QUrl &redirect)
{
    return redirect.isValid() && url.scheme().compare(redirect.scheme(), Qt::CaseInsensitive) == 0
        && url.host().compare(redirect.host(), Qt::CaseInsensitive) == 0 && url.path() == redirect.path();
}

QUrl OAuthFlow::pendingRedirectUri() const
{
    return m_pending ? m_pending->redirect : QUrl();
}

void OAuthFlow::abandon()
{
    if (!m_pending)
        return;
    if (m_pending->loopback) {
        m_pending->loopback->close();
        m_pending->loopback->deleteLater();
    }
    m_pending.reset();
}

void OAuthFlow::fail(const QString &reason)
{
    if (failed)
        failed(reason);
}

bool OAuthFlow::start(const Request &request)
{
    // Only one sign-in is pending at a time; starting again drops the earlier one and its
    // listener.
    abandon();
    // A code exchange of an earlier sign-in still under way no longer reports.
    ++m_generation;
    auto pending = std::make_shared<Pending>();
    pending->request = request;
    pending->state = randomUrlSafe(24);
    pending->verifier = randomUrlSafe(48); // 64 characters of the unreserved set
    if (request.loopback) {
        auto *loopback = new LoopbackRedirect(this);
        if (!loopback->listen()) {
            delete loopback;
            fail(QStringLiteral("No local port could be opened for the sign-in."));
            return false;
        }
        pending->loopback = loopback;
        pending->redirect = loopback->redirectUri();
        pending->redirectText = pending->redirect.toString(QUrl::FullyEncoded);
        std::weak_ptr<Pending> weak = pending;
        // An answer for a sign-in that has since been abandoned or replaced is not resumed and
        // gets the listener's default page.
        loopback->redirected = [this, weak](const QUrl &url) {
            const std::shared_ptr<Pending> waiting = weak.lock();
            if (!waiting || waiting != m_pending)
                return QString();
            return resume(waiting, url);
        };
    } else {
        // This raw text is sent as redirect_uri, both in the authorisation URL and in the token
        // request.
        pending->redirectText = request.customRedirect;
        pending->redirect = QUrl(request.customRedirect, QUrl::StrictMode);
        // An empty or unparsable custom redirect fails before any browser opens.
        if (request.customRedirect.isEmpty() || !pending->redirect.isValid()) {
            fail(QStringLiteral("The sign-in has no valid redirect address."));
            return false;
        }
    }

    const QByteArray challenge =
        QCryptographicHash::hash(pending->verifier, QCryptographicHash::Sha256)
            .toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals);
    QUrl url = request.authorizationUrl;
    // Parameters already in the authorisation URL are kept ahead of the added ones.
    QByteArray query = url.query(QUrl::FullyEncoded).toLatin1();
    if (!query.isEmpty())
        query += '&';
    QList<QPair<QString, QString>> parameters {{QStringLiteral("client_id"), request.clientId},
                                               {QStringLiteral("redirect_uri"), pending->redirectText},
                                               {QStringLiteral("response_type"), QStringLiteral("code")}};
    // Parameters supplied by the caller sit between the fixed ones, after response_type and before
    // state.
    parameters += request.authorizationParameters;
    parameters += {{QStringLiteral("state"), QString::fromLatin1(pending->state)},
                   {QStringLiteral("code_challenge"), QString::fromLatin1(challenge)},
                   {QStringLiteral("code_challenge_method"), QStringLiteral("S256")}};
    query += formEncode(parameters);
    url.setQuery(QString::fromLatin1(query), QUrl::StrictMode);

    // Stored before the browser opens, so the timeout and redirect checks recognise this sign-in.
    m_pending = pending;
    std::weak_ptr<Pending> weak = pending;
    // The timeout acts only if this is still the pending sign-in; a later start or an answer has
    // otherwise replaced or cleared it.
    QTimer::singleShot(kBrowserTimeoutMs, this, [this, weak] {
        if (const auto waiting = weak.lock(); waiting && waiting == m_pending) {
            abandon();
            fail(QStringLiteral("The sign-in was not completed in the browser."));
        }
    });
    // A missing openUrl counts as a failure to open the browser.
    if (!openUrl || !openUrl(url)) {
        abandon();
        fail(QStringLiteral("Unable to open the browser."));
        return false;
    }
    return true;
}

bool OAuthFlow::handleRedirect(const QUrl &url)
{
    // Loopback sign-ins take their answer from the listener only, so a matching URL handed in here
    // is refused.
    if (!m_pending || m_pending->request.loopback || !isRedirect(url, m_pending->redirect))
        return false;
    resume(m_pending, url);
    return true;
}

QString OAuthFlow::resume(std::shared_ptr<Pending> pending, const QUrl &url)
{
    // Cleared before any check, so a second answer for the same sign-in is ignored whether this
    // one succeeds or fails. The listener is deleted later because it may be the caller.
    if (pending == m_pending) {
        if (pending->loopback)
            pending->loopback->deleteLater();
        m_pending.reset();
    }
    const QString service = pending->request.serviceName;
    const QString failedPage = QStringLiteral("Perchly could not sign in to %1. You can close this "
                                              "tab and return to Perchly.")
                                   .arg(service);
    const QUrlQuery query(url);
    const QString state = query.queryItemValue(QStringLiteral("state"), QUrl::FullyDecoded);
    // Without the state this sign-in sent, the answer may come from somewhere else: never use it.
    if (state.isEmpty() || state.toLatin1() != pending->state) {
        fail(QStringLiteral("The answer from the browser does not belong to this sign-in (its state "
                            "does not match), so it was not used."));
        return failedPage;
    }
    // The state is checked first, so an error is reported only for an answer that belongs to this
    // sign-in.
    if (query.hasQueryItem(QStringLiteral("error"))) {
        const QString error = query.queryItemValue(QStringLiteral("error"), QUrl::FullyDecoded);
        const QString description =
            query.queryItemValue(QStringLiteral("error_description"), QUrl::FullyDecoded);
        fail(error == QLatin1String("access_denied")
                 ? QStringLiteral("Access to %1 was denied in the browser (access_denied).").arg(service)
                 : QStringLiteral("%1 ended the sign-in: %2%3")
                       .arg(service, error,
                            description.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(description)));
        return failedPage;
    }
    const QString code = query.queryItemValue(QStringLiteral("code"), QUrl::FullyDecoded);
    if (code.isEmpty()) {
        fail(QStringLiteral("The answer from the browser carries no authorisation code."));
        return failedPage;
    }
    exchange(pending, code);
    // The browser page reports success as soon as the code is passed on, before the token exchange
    // finishes.
    return LoopbackRedirect::closeTabText();
}

void OAuthFlow::exchange(const std::shared_ptr<Pending> &pending, const QString &code)
{
    if (!m_network) {
        fail(QStringLiteral("The network is not available."));
        return;
    }
    const Request &r = pending->request;
    QNetworkRequest request(r.tokenUrl);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("application/x-www-form-urlencoded"));
    // Sixty seconds without data aborts the transfer, which then ends in the finished handler like
    // any other failure.
    request.setTransferTimeout(60 * 1000);
    QList<QPair<QString, QString>> form {
        {QStringLiteral("code"), code},
        {QStringLiteral("code_verifier"), QString::fromLatin1(pending->verifier)},
        {QStringLiteral("redirect_uri"), pending->redirectText},
        {QStringLiteral("client_id"), r.clientId}};
    // A client secret is sent only when one is configured; otherwise the verifier stands alone.
    if (!r.clientSecret.isEmpty())
        form.append({QStringLiteral("client_secret"), r.clientSecret});
    form.append({QStringLiteral("grant_type"), QStringLiteral("authorization_code")});
    QNetworkReply *reply = m_network->post(request, formEncode(form));
    // Once start runs again, the generation captured here no longer matches, so a reply for an
    // older sign-in is dropped.
    connect(reply, &QNetworkReply::finished, this, [this, reply, generation = m_generation] {
        reply->deleteLater();
        if (generation != m_generation)
            return;
        const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        const QByteArray body = reply->readAll();
        // No HTTP status means there was no response at all, such as a refused connection or a
        // timeout.
        if (status == 0) {
            fail(QStringLiteral("The token endpoint could not be reached: ") + reply->errorString());
            return;
        }
        if (status != 200) {
            fail(describeTokenError(status, body));
            return;
        }
        // Success needs a non-empty access_token; the whole token object, with any other fields in
        // it, goes to succeeded.
        const QJsonObject token = QJsonDocument::fromJson(body).object();
        if (token.value(QLatin1String("access_token")).toString().isEmpty()) {
            fail(QStringLiteral("The token endpoint sent no access token."));
            return;
        }
        if (succeeded)
            succeeded(token);
    });
}
