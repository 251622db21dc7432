/*
 * Implements an OAuth 2.0 provider for tests: an authorization endpoint that issues codes and a
 * token endpoint that exchanges codes or refresh tokens for bearer tokens. check then validates
 * those tokens for other routes. Every map of clients, codes, access tokens and refresh tokens, as
 * well as the knobs, is guarded by the single m_mutex. configure replaces that state with one
 * client, while m_issued survives it. The OAuthFlavour decides the paths and per-provider rules:
 * whether a secret is required, whether refresh needs offline access, whether query parameters are
 * read, the invalid-client status, ID tokens and extra reply fields.
 */
#include "oauth.h"

#include "jsonutil.h"

#include <QJsonArray>

#include <cctype>

namespace fakes {

namespace {

// Splits an application/x-www-form-urlencoded body; plus signs decode to spaces. Example:
// a=1&b&&c=x+y gives a=1, b with an empty value, and c=x y, while empty pairs are skipped. An
// empty body yields an empty map.
ParamMap parseForm(const std::string &body)
{
    ParamMap out;
    size_t start = 0;
    while (start <= body.size()) {
        size_t end = body.find('&', start);
        if (end == std::string::npos)
            end = body.size();
        const std::string pair = body.substr(start, end - start);
        if (!pair.empty()) {
            const size_t eq = pair.find('=');
            out.emplace(urlDecode(pair.substr(0, eq), true),
                        eq == std::string::npos ? std::string() : urlDecode(pair.substr(eq + 1), true));
        }
        start = end + 1;
    }
    return out;
}

// An absent key and an empty value both give an empty string, so callers cannot tell them apart.
std::string first(const ParamMap &m, const std::string &key)
{
    auto it = m.find(key);
    return it == m.end() ? std::string() : it->second;
}

// PKCE code verifiers must be 43 to 128 characters drawn from letters, digits and -._~.
bool validVerifier(const std::string &v)
{
    if (v.size() < 43 || v.size() > 128)
        return false;
    for (char c : v) {
        if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_' || c == '~'))
            return false;
    }
    return true;
}

std::string withQuery(const std::string &uri, const std::vector<std::pair<std::string, std::string>> &items)
{
    std::string out = uri;
    char sep = uri.find('?') == std::string::npos ? '?' : '&';
    for (const auto &[k, v] : items) {
        out += sep + k + '=' + urlEncode(v);
        sep = '&';
    }
    return out;
}

} // namespace

OAuth::OAuth(OAuthFlavour flavour)
    : m_flavour(std::move(flavour))
    , m_lifetime(m_flavour.defaultLifetime)
{
}

void OAuth::addRoutes(Router &router)
{
    RouteOptions open;
    open.auth = false;
    router.add(
        "GET", m_flavour.authorizePath, [this](Call &c) { return authorize(c); }, open);
    router.add(
        "POST", m_flavour.tokenPath, [this](Call &c) { return token(c); }, open);
}

void OAuth::configure(const QJsonObject &config)
{
    std::lock_guard lock(m_mutex);
    // All outstanding codes and tokens are dropped, so any token issued before reconfiguration
    // becomes Invalid.
    m_clients.clear();
    m_codes.clear();
    m_access.clear();
    m_refresh.clear();
    Client client;
    client.secret = config.value(QLatin1String("clientSecret")).toString().toStdString();
    // Without redirectUris, loopback addresses on any port are accepted.
    const QJsonArray uris =
        config.value(QLatin1String("redirectUris"))
            .toArray(QJsonArray {QStringLiteral("http://127.0.0.1:*"), QStringLiteral("http://[::1]:*")});
    for (const QJsonValue &u : uris)
        client.redirectUris.push_back(u.toString().toStdString());
    const std::string id =
        config.value(QLatin1String("clientId")).toString(QStringLiteral("perchly-test-client")).toStdString();
    m_clients[id] = client;
    m_defaultScope = config.value(QLatin1String("scope")).toString().toStdString();
    for (const QJsonValue &t : config.value(QLatin1String("accessTokens")).toArray())
        m_access[t.toString().toStdString()] = Clock::time_point::max();
    for (const QJsonValue &t : config.value(QLatin1String("refreshTokens")).toArray())
        m_refresh[t.toString().toStdString()] = {id, m_defaultScope};
}

AuthStatus OAuth::check(const std::string &token)
{
    if (token.empty())
        return AuthStatus::Missing;
    std::lock_guard lock(m_mutex);
    auto it = m_access.find(token);
    if (it == m_access.end())
        return AuthStatus::Invalid;
    // An expiry equal to now already counts as Expired, so a token right after expireAll fails.
    return Clock::now() < it->second ? AuthStatus::Ok : AuthStatus::Expired;
}

void OAuth::revoke(const std::string &token)
{
    std::lock_guard lock(m_mutex);
    m_access.erase(token);
}

QJsonObject OAuth::knobs() const
{
    std::lock_guard lock(m_mutex);
    // issued counts every access token minted since construction, including those from before the
    // last configure.
    return {{QLatin1String("tokenLifetime"), m_lifetime},
            {QLatin1String("refuseConsent"), m_refuse},
            {QLatin1String("issued"), m_issued}};
}

void OAuth::setKnobs(const QJsonObject &knobs)
{
    std::lock_guard lock(m_mutex);
    // Absent keys keep the current value. A new lifetime applies only to tokens issued afterwards.
    m_lifetime = knobs.value(QLatin1String("tokenLifetime")).toInt(m_lifetime);
    m_refuse = knobs.value(QLatin1String("refuseConsent")).toBool(m_refuse);
}

void OAuth::expireAll()
{
    std::lock_guard lock(m_mutex);
    const auto now = Clock::now();
    // std::min leaves tokens that have already expired at their earlier time.
    for (auto &entry : m_access)
        entry.second = std::min(entry.second, now);
}

bool OAuth::redirectAllowed(const Client &client, const std::string &uri) const
{
    for (const std::string &pattern : client.redirectUris) {
        const size_t star = pattern.find(":*");
        if (star == std::string::npos) {
            if (uri == pattern)
                return true;
            continue;
        }
        // "http://127.0.0.1:*" accepts any port and any path after it, as loopback redirects do.
        const std::string prefix = pattern.substr(0, star + 1);
        if (uri.compare(0, prefix.size(), prefix) != 0)
            continue;
        size_t i = prefix.size();
        const size_t digits = i;
        while (i < uri.size() && std::isdigit(static_cast<unsigned char>(uri[i])))
            ++i;
        if (i > digits && (i == uri.size() || uri[i] == '/' || uri[i] == '?'))
            return true;
    }
    return false;
}

Reply OAuth::authorize(Call &call)
{
    const std::string clientId = call.param("client_id");
    const std::string redirect = call.param("redirect_uri");
    const std::string state = call.param("state");
    std::lock_guard lock(m_mutex);
    auto client = m_clients.find(clientId);
    // Without a known client and a registered redirect the provider shows an error page and never
    // redirects: sending the user to an unverified address would leak the code.
    if (client == m_clients.end())
        return Reply::text(401, "invalid_client: The OAuth client was not found.\n");
    if (redirect.empty() || !redirectAllowed(client->second, redirect))
        return Reply::text(400, "redirect_uri_mismatch: " + redirect + "\n");

    // Only after the redirect has been verified are errors reported to the client, as a 302
    // carrying error and, when given, state.
    const auto fail = [&](const std::string &error) {
        std::vector<std::pair<std::string, std::string>> q {{"error", error}};
        if (!state.empty())
            q.emplace_back("state", state);
        return Reply::empty(302).header("Location", withQuery(redirect, q));
    };
    if (call.param("response_type") != "code")
        return fail("unsupported_response_type");
    const std::string challenge = call.param("code_challenge");
    // 43 characters is the unpadded base64url length of a 32-byte SHA-256 digest, which is what
    // S256 produces.
    if (!challenge.empty() && (call.param("code_challenge_method") != "S256" || challenge.size() != 43))
        return fail("invalid_request");
    if (m_refuse)
        return fail("access_denied");

    Code code;
    code.clientId = clientId;
    code.redirectUri = redirect;
    code.challenge = challenge;
    // hasParam separates an explicit empty scope from an absent one, which falls back to the
    // configured default.
    code.scope = call.hasParam("scope") ? call.param("scope") : m_defaultScope;
    // In flavours without refreshNeedsOffline every code yields a refresh token.
    code.offline = !m_flavour.refreshNeedsOffline || call.param("token_access_type") == "offline";
    // Codes are valid for ten minutes and are consumed by the token endpoint.
    code.expires = Clock::now() + std::chrono::minutes(10);
    const std::string value = "4/" + randomToken(40);
    m_codes[value] = code;
    std::vector<std::pair<std::string, std::string>> q {{"code", value}};
    if (!state.empty())
        q.emplace_back("state", state);
    return Reply::empty(302).header("Location", withQuery(redirect, q));
}

Reply OAuth::tokenError(int status, const std::string &error, const std::string &description) const
{
    return Reply::json(status,
                       QJsonObject {{QLatin1String("error"), qs(error)},
                                    {QLatin1String("error_description"), qs(description)}});
}

// The caller must hold m_mutex, since this writes m_access, m_refresh and m_issued. An ID token is
// added only when the flavour supplies idToken and some space-separated scope word is one of the
// listed identity scopes. decorate runs last, so it can change any field set here.
QJsonObject OAuth::issue(const std::string &clientId, const std::string &scope, bool withRefresh)
{
    const std::string access = m_flavour.tokenPrefix + randomToken(48);
    m_access[access] = Clock::now() + std::chrono::seconds(m_lifetime);
    ++m_issued;
    QJsonObject reply {{QLatin1String("access_token"), qs(access)},
                       {QLatin1String("token_type"), qs(m_flavour.tokenType)},
                       {QLatin1String("expires_in"), m_lifetime}};
    if (!scope.empty())
        reply[QLatin1String("scope")] = qs(scope);
    if (withRefresh) {
        const std::string refresh = "1//" + randomToken(48);
        m_refresh[refresh] = {clientId, scope};
        reply[QLatin1String("refresh_token")] = qs(refresh);
    }
    if (m_flavour.idToken) {
        const QStringList words = qs(scope).split(QLatin1Char(' '), Qt::SkipEmptyParts);
        for (const char *identity :
             {"openid", "email", "profile", "https://www.googleapis.com/auth/userinfo.email"}) {
            if (words.contains(QLatin1String(identity))) {
                reply[QLatin1String("id_token")] = qs(m_flavour.idToken(clientId));
                break;
            }
        }
    }
    if (m_flavour.decorate)
        m_flavour.decorate(reply);
    return reply;
}

Reply OAuth::token(Call &call)
{
    // Form bodies over 1 MiB are rejected.
    const auto body = call.body(1 << 20);
    if (!body)
        return tokenError(400, "invalid_request", "request too large");
    ParamMap form = parseForm(*body);
    if (m_flavour.queryParams) {
        // Parameters in the form body win over the same ones in the query string.
        for (const auto &[key, value] : call.params) {
            if (!form.count(key))
                form.emplace(key, value);
        }
    }
    std::string clientId = first(form, "client_id");
    std::string secret = first(form, "client_secret");
    const std::string basic = call.header("Authorization");
    // Credentials sent with HTTP Basic replace those in the form, but only when the decoded text
    // has a colon after a non-empty id.
    if (basic.rfind("Basic ", 0) == 0) {
        const QByteArray decoded = QByteArray::fromBase64(QByteArray::fromStdString(basic.substr(6)));
        const qsizetype colon = decoded.indexOf(':');
        if (colon > 0) {
            clientId = decoded.left(colon).toStdString();
            secret = decoded.mid(colon + 1).toStdString();
        }
    }

    std::lock_guard lock(m_mutex);
    auto client = m_clients.find(clientId);
    if (client == m_clients.end())
        return tokenError(m_flavour.invalidClientStatus, "invalid_client", "The OAuth client was not found.");
    const bool secretGiven = !secret.empty();
    if (secretGiven && secret != client->second.secret)
        return tokenError(m_flavour.invalidClientStatus, "invalid_client", "Unauthorized");
    // Under secretRequired, a client that has a secret must send it even when PKCE is used.
    if (m_flavour.secretRequired && !client->second.secret.empty() && !secretGiven)
        return tokenError(400, "invalid_request", "client_secret is missing.");

    const std::string grant = first(form, "grant_type");
    if (grant == "authorization_code") {
        auto it = m_codes.find(first(form, "code"));
        // A missing, foreign or expired code is rejected, and when one exists it is removed, so it
        // cannot be retried.
        if (it == m_codes.end() || it->second.clientId != clientId || Clock::now() > it->second.expires) {
            if (it != m_codes.end())
                m_codes.erase(it);
            return tokenError(400, "invalid_grant", "Malformed auth code.");
        }
        const Code code = it->second;
        m_codes.erase(it); // single use, even when the exchange fails below
        // The redirect_uri must repeat exactly the one given at authorization.
        if (first(form, "redirect_uri") != code.redirectUri)
            return tokenError(400, "invalid_grant", "Bad Request: redirect_uri mismatch");
        const std::string verifier = first(form, "code_verifier");
        if (!code.challenge.empty()) {
            if (!validVerifier(verifier))
                return tokenError(400, "invalid_grant", "Invalid code verifier.");
            // S256 check: the base64url SHA-256 of the verifier must equal the stored challenge.
            if (base64Url(sha256Raw(verifier)) != code.challenge)
                return tokenError(400, "invalid_grant", "Invalid code verifier.");
        } else if (!verifier.empty()) {
            return tokenError(400, "invalid_grant", "code_verifier given but no code_challenge was sent.");
        } else if (!client->second.secret.empty() && !secretGiven) {
            return tokenError(400, "invalid_request", "client_secret is missing.");
        }
        return Reply::json(200, issue(clientId, code.scope, code.offline));
    }
    if (grant == "refresh_token") {
        auto it = m_refresh.find(first(form, "refresh_token"));
        // The refresh token must belong to the requesting client. It stays valid after use, and
        // the reply carries no new refresh token.
        if (it == m_refresh.end() || it->second.first != clientId)
            return tokenError(400, "invalid_grant", "Token has been expired or revoked.");
        return Reply::json(200, issue(clientId, it->second.second, false));
    }
    return tokenError(400, "unsupported_grant_type", "Invalid grant_type: " + grant);
}

} // namespace fakes
