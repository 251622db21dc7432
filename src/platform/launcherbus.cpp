/*
 * Queries and signals on the session bus: whether a well-known name has an owner, and the
 * closeLauncher broadcast.
 */
#include "launcherbus.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>

bool LauncherBus::isRunning(const QString &identifier)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    // isServiceRegistered blocks for the reply; a failed reply yields false.
    return bus.isConnected() && bus.interface() && bus.interface()->isServiceRegistered(identifier).value();
}

bool LauncherBus::postCloseLauncher()
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return false;
    QDBusMessage signal =
        QDBusMessage::createSignal(QStringLiteral("/com/vantrelso/Perchly"),
                                   QStringLiteral("com.vantrelso.Perchly"), QStringLiteral("closeLauncher"));
    signal << QStringLiteral("com.vantrelso.Perchly");
    return bus.send(signal);
}
