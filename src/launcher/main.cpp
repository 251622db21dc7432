/*
 * Starts the launcher: sets the application name, opens syslog for the delegate's messages, runs
 * the start steps, then runs the event loop until the delegate ends it.
 */
#include "appdelegate.h"

#include <QCoreApplication>

#include <syslog.h>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("PerchlyLauncher"));
    openlog("perchly-launcher", LOG_PID, LOG_USER);

    AppDelegate delegate;
    delegate.applicationDidFinishLaunching();
    const int status = QCoreApplication::exec();
    closelog();
    return status;
}
