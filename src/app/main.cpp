#include "accounts/accountservice.h"
#include "browser/resources.h"
#include "local/filesystemmonitor.h"
#include "local/localfolderfactory.h"
#include "platform/inotifyeventsource.h"
#include "platform/rtnetlinkmonitor.h"
#include "platform/signalwatcher.h"
#include "shell/appdelegate.h"
#include "system/network.h"

#include <QApplication>
#include <QIcon>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("vantrelso"));
    QApplication::setApplicationName(QStringLiteral("Perchly"));
    QApplication::setApplicationVersion(QStringLiteral(PERCHLY_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("com.vantrelso.Perchly"));
    QApplication::setQuitOnLastWindowClosed(true);
    initPerchlyResources();
    // A bare X session names no icon theme; fall back to one that is installed.
    if (QIcon::themeName().isEmpty() || QIcon::themeName() == QStringLiteral("hicolor"))
        QIcon::setThemeName(QStringLiteral("Adwaita"));

    SignalWatcher signalWatcher;
    QObject::connect(&signalWatcher, &SignalWatcher::quitRequested, &app, &QApplication::quit);

    // Process-wide collaborators, created here and handed down.
    FileSystemMonitor monitor(std::make_unique<InotifyEventSource>());
    FileSystemMonitor::setInstance(&monitor);
    AccountService *accounts = AccountService::shared();
    registerLocalFolderFactory(*accounts, monitor);

    AppDelegate delegate(accounts);
    delegate.addLocalFolder = [accounts](const QUrl &url) { accounts->addLocalFolder(url); };
    delegate.applicationDidFinishLaunching(
        [] { return std::make_unique<Network>(RtnetlinkMonitor::create()); });

    const int status = QApplication::exec();
    FileSystemMonitor::setInstance(nullptr);
    return status;
}
