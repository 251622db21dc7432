#include "accounts/accountservice.h"
#include "platform/rtnetlinkmonitor.h"
#include "platform/signalwatcher.h"
#include "settings/defaults.h"
#include "shell/startupwindow.h"
#include "system/network.h"

#include <QApplication>

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setOrganizationName(QStringLiteral("vantrelso"));
    QApplication::setApplicationName(QStringLiteral("Perchly"));
    QApplication::setApplicationVersion(QStringLiteral(PERCHLY_VERSION));
    QApplication::setDesktopFileName(QStringLiteral("com.vantrelso.Perchly"));

    SignalWatcher signalWatcher;
    QObject::connect(&signalWatcher, &SignalWatcher::quitRequested, &app, &QApplication::quit);

    StartupWindow window(AccountService::shared());
    window.show();

    AccountService::shared()->loadAccountsAndScheduleRetries();
    Network network(RtnetlinkMonitor::create());

    return QApplication::exec();
}
