#include "driveservice.h"
#include "jsonutil.h"
#include "oauth.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QJsonDocument>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("perchly-fake-drive"));
    const fakes::Options options = fakes::parseOptions(
        app, QStringLiteral("Local fake of the Google Drive API v3 and Google's OAuth 2.0 endpoints."));

    fakes::OAuthFlavour flavour;
    flavour.authorizePath = "/o/oauth2/v2/auth";
    flavour.tokenPath = "/token";
    flavour.tokenPrefix = "ya29.";
    flavour.tokenType = "Bearer";
    flavour.defaultLifetime = 3599;
    flavour.secretRequired = true;
    flavour.invalidClientStatus = 401;
    // Declared here, ahead of the idToken lambda, because the lambda captures it by reference;
    // both live until main returns.
    drive::DriveService service;
    // Google answers a request for "email" with an ID token naming the user, as its OpenID
    // Connect provider does. The signature is not a real one; clients take the token from the
    // token endpoint itself and read it without checking.
    flavour.idToken = [&service](const std::string &clientId) {
        // Timestamps are whole seconds since the epoch: if now is 1000, iat is 1000 and exp is
        // 4600.
        const qint64 now = QDateTime::currentSecsSinceEpoch();
        const QJsonObject header {{QStringLiteral("alg"), QStringLiteral("RS256")},
                                  {QStringLiteral("kid"), QStringLiteral("perchly-fake")},
                                  {QStringLiteral("typ"), QStringLiteral("JWT")}};
        const QJsonObject claims {{QStringLiteral("iss"), QStringLiteral("https://accounts.google.com")},
                                  {QStringLiteral("azp"), fakes::qs(clientId)},
                                  {QStringLiteral("aud"), fakes::qs(clientId)},
                                  {QStringLiteral("sub"), QStringLiteral("104857600000000000001")},
                                  {QStringLiteral("email"), fakes::qs(service.userEmail())},
                                  {QStringLiteral("email_verified"), true},
                                  {QStringLiteral("iat"), now},
                                  {QStringLiteral("exp"), now + 3600}};
        // Each JWT segment is compact JSON, base64url-encoded; the three segments are joined as
        // header.claims.signature, and the last is random bytes.
        const auto part = [](const QJsonObject &object) {
            return fakes::base64Url(QJsonDocument(object).toJson(QJsonDocument::Compact).toStdString());
        };
        return part(header) + '.' + part(claims) + '.' + fakes::base64Url(fakes::randomToken(256));
    };
    fakes::OAuth oauth(flavour);

    fakes::FakeServer server(options, service, oauth);
    // The server gets the service at construction and the service gets the server pointer here, so
    // each can reach the other before any request is handled.
    service.setServer(&server);
    // Blocks in the Qt event loop; its return value becomes the process exit code.
    return server.exec();
}
