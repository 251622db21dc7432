#include "accounts/accountservice.h"
#include "platform/rtnetlinkmonitor.h"
#include "platform/signalwatcher.h"
#include "shell/appdelegate.h"
#include "system/network.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("vantrelso"));
    QApplication::setApplicationName(QStringLiteral("Perchly"));
    QApplication::setApplicationVersion(QStringLiteral(PERCHLY_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("com.vantrelso.Perchly"));
    QApplication::setQuitOnLastWindowClosed(true);

    SignalWatcher signalWatcher;
    QObject::connect(&signalWatcher, &SignalWatcher::quitRequested, &app, &QApplication::quit);

    AccountService *accounts = AccountService::shared();
    AppDelegate delegate(accounts);
    delegate.applicationDidFinishLaunching(
        [] { return std::make_unique<Network>(RtnetlinkMonitor::create()); });

    return QApplication::exec();
}
