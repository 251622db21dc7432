/*
 * Runs the fake Dropbox server process. It parses the command-line options, configures the shared
 * OAuth fake with Dropbox's authorize and token paths and token settings, then builds the Dropbox
 * service and the FakeServer around that OAuth object and runs the server's event loop until exit.
 * The service gets the server pointer only after construction, because the server itself is built
 * from the service.
 */
#include "dropboxservice.h"
#include "jsonutil.h"
#include "oauth.h"

#include <QCoreApplication>

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("perchly-fake-dropbox"));
    const fakes::Options options = fakes::parseOptions(
        app, QStringLiteral("Local fake of the Dropbox API v2 and Dropbox's OAuth 2.0 endpoints."));

    fakes::OAuthFlavour flavour;
    flavour.authorizePath = "/oauth2/authorize";
    flavour.tokenPath = "/oauth2/token";
    flavour.tokenPrefix = "sl.";
    flavour.tokenType = "bearer";
    flavour.defaultLifetime = 14400;
    flavour.secretRequired = false;
    flavour.refreshNeedsOffline = true;
    flavour.queryParams = true;
    flavour.invalidClientStatus = 400;
    // Every token reply gets a fixed account_id and uid added, so clients always see the same
    // account.
    flavour.decorate = [](QJsonObject &reply) {
        reply.insert(QStringLiteral("account_id"),
                     QStringLiteral("dbid:AAH4f99T0taONIb-OurWxbNQ6ywGRopQngc"));
        reply.insert(QStringLiteral("uid"), QStringLiteral("12345"));
    };
    fakes::OAuth oauth(flavour);

    dropbox::DropboxService service(oauth);
    fakes::FakeServer server(options, service, oauth);
    service.setServer(&server);
    return server.exec();
}
