#include "driveservice.h"
#include "jsonutil.h"
#include "oauth.h"

#include <QCoreApplication>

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
    fakes::OAuth oauth(flavour);

    drive::DriveService service;
    fakes::FakeServer server(options, service, oauth);
    service.setServer(&server);
    return server.exec();
}
