#pragma once

#include <QJsonObject>
#include <QList>
#include <QObject>
#include <QPair>
#include <QPointer>
#include <QUrl>

#include <functional>
#include <memory>

class LoopbackRedirect;
class QNetworkAccessManager;

// One OAuth 2.0 authorisation-code sign-in of an installed application, in the user's browser:
// PKCE (S256) and a random `state` that must come back unchanged, the redirect either to a URL of
// the program's own scheme (handed in through handleRedirect()) or to a loopback port the flow
// answers itself, and the exchange of the code at the token endpoint. The providers' sign-ins use
// it and turn the token reply into an account. At most one sign-in waits for the browser; starting
// another abandons it. Main thread only.
class OAuthFlow : public QObject
{
    Q_OBJECT
public:
    struct Request
    {
        QUrl authorizationUrl;
        QUrl tokenUrl;
        QString clientId;
        QString clientSecret; // sent only when set
        // Loopback: http://127.0.0.1:PORT/; otherwise `customRedirect`, sent as written (a parsed
        // URL would rewrite a numeric host such as the "2" of "db-<key>://2/token").
        bool loopback = false;
        QString customRedirect;
        // Further parameters of the authorisation request (scope, token_access_type ...).
        QList<QPair<QString, QString>> authorizationParameters;
        // "Google", "Dropbox": names the service in the texts for the user.
        QString serviceName;
    };

    OAuthFlow(QNetworkAccessManager *network, QObject *parent = nullptr);
    ~OAuthFlow() override;

    // Opens the browser; false when none opened (then no sign-in waits).
    std::function<bool(const QUrl &url)> openUrl;
    // The token endpoint's reply object (it holds an access token).
    std::function<void(const QJsonObject &token)> succeeded;
    // The sign-in ended without a token; `reason` is a sentence for the user or the log.
    std::function<void(const QString &reason)> failed;

    // Starts a sign-in. False (and `failed`) when it could not start. An earlier sign-in, also one
    // whose code is being exchanged, ends without a word.
    bool start(const Request &request);
    // A URL from outside: true when it is the waiting sign-in's custom-scheme redirect (then the
    // sign-in goes on with it).
    bool handleRedirect(const QUrl &url);
    void abandon();

    bool isWaitingForBrowser() const { return bool(m_pending); }
    QUrl pendingRedirectUri() const;

    static QByteArray formEncode(const QList<QPair<QString, QString>> &pairs);
    // Whether `url` has the scheme, host and path of `redirect` (its query is not compared).
    static bool isRedirect(const QUrl &url, const QUrl &redirect);

private:
    struct Pending;
    QString resume(std::shared_ptr<Pending> pending, const QUrl &url);
    void exchange(const std::shared_ptr<Pending> &pending, const QString &code);
    void fail(const QString &reason);

    QPointer<QNetworkAccessManager> m_network;
    std::shared_ptr<Pending> m_pending;
    quint64 m_generation = 0;
};
