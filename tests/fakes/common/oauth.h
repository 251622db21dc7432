#pragma once

#include "fakeserver.h"

#include <QJsonObject>

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace fakes {

// The differences between the two providers' OAuth 2.0 endpoints.
struct OAuthFlavour
{
    std::string authorizePath;
    std::string tokenPath;
    std::string tokenPrefix;
    std::string tokenType;
    int defaultLifetime = 3600;
    bool secretRequired = false; // the client secret is needed even with PKCE
    bool refreshNeedsOffline = false; // refresh tokens only when token_access_type=offline
    bool queryParams = false; // the token endpoint also reads its parameters from the query string
    int invalidClientStatus = 401;
    std::function<void(QJsonObject &)> decorate; // adds provider fields to token replies
    // An OpenID Connect ID token for token replies whose scope asks for the user's identity
    // ("openid", "email", "profile"); unset: none.
    std::function<std::string(const std::string &clientId)> idToken;
};

// Authorisation-code grant with PKCE (S256), refresh, and bearer-token checks. Auto-approves
// unless the refuse knob is set. Thread-safe.
class OAuth
{
public:
    explicit OAuth(OAuthFlavour flavour);

    void addRoutes(Router &router);
    // Fixture "oauth": {clientId, clientSecret, redirectUris[], scope, accessTokens[], refreshTokens[]}.
    void configure(const QJsonObject &config);
    AuthStatus check(const std::string &token);
    void revoke(const std::string &token);

    QJsonObject knobs() const; // {tokenLifetime, refuseConsent, issued}
    void setKnobs(const QJsonObject &knobs);
    void expireAll();

private:
    using Clock = std::chrono::steady_clock;
    struct Code
    {
        std::string clientId, redirectUri, challenge, scope;
        bool offline = false;
        Clock::time_point expires;
    };
    struct Client
    {
        std::string secret;
        std::vector<std::string> redirectUris; // "*" as the port matches any port
    };

    Reply authorize(Call &call);
    Reply token(Call &call);
    Reply tokenError(int status, const std::string &error, const std::string &description) const;
    bool redirectAllowed(const Client &client, const std::string &uri) const;
    QJsonObject issue(const std::string &clientId, const std::string &scope, bool withRefresh);

    const OAuthFlavour m_flavour;
    mutable std::mutex m_mutex;
    std::map<std::string, Client> m_clients;
    std::string m_defaultScope;
    std::map<std::string, Code> m_codes;
    std::map<std::string, Clock::time_point> m_access; // token -> expiry
    std::map<std::string, std::pair<std::string, std::string>> m_refresh; // token -> client, scope
    int m_lifetime;
    bool m_refuse = false;
    int m_issued = 0;
};

} // namespace fakes
