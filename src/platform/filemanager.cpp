/*
 * Asks the session bus's FileManager1 service, when it is running or can be activated, to show
 * every URL in one ShowItems call. Otherwise it opens the first item's folder through
 * QDesktopServices.
 */
#include "filemanager.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileInfo>

bool revealInFileManager(const QList<QUrl> &urls)
{
    // An empty list opens nothing and reports false.
    if (urls.isEmpty())
        return false;
    const QString service = QStringLiteral("org.freedesktop.FileManager1");
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Both checks are blocking bus calls; a service that is only activatable is started by the bus
    // when the call arrives.
    const bool available = bus.isConnected() && bus.interface()
        && (bus.interface()->isServiceRegistered(service).value()
            || bus.interface()->activatableServiceNames().value().contains(service));
    if (available) {
        QStringList uris;
        for (const QUrl &url : urls)
            uris << QString::fromUtf8(url.toEncoded());
        QDBusMessage call = QDBusMessage::createMethodCall(
            service, QStringLiteral("/org/freedesktop/FileManager1"), service, QStringLiteral("ShowItems"));
        // The arguments are the URI list and an empty startup id.
        call << uris << QString();
        // send() only queues the message and waits for no reply, so true means the request went
        // out, not that the items were shown.
        if (bus.send(call))
            return true;
    }
    const QUrl folder = QUrl::fromLocalFile(QFileInfo(urls.first().toLocalFile()).absolutePath());
    QDesktopServices::openUrl(folder);
    // Reports false even though the folder was opened.
    return false;
}
