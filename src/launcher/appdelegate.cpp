#include "appdelegate.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QTimer>

#include <syslog.h>

namespace {

const QString kMainIdentifier = QStringLiteral("com.vantrelso.Perchly");
const QString kLauncherIdentifier = QStringLiteral("com.vantrelso.PerchlyLauncher");
const QString kCloseLauncherMember = QStringLiteral("closeLauncher");
// Perchly normally answers within seconds; a launcher whose Perchly never started should not
// linger for the whole session.
constexpr int kGiveUpMs = 2 * 60 * 1000;

void systemLog(int priority, const QString &message)
{
    syslog(priority, "%s", message.toUtf8().constData());
}

} // namespace

QString AppDelegate::mainProgramPath(const QString &launcherDirectory)
{
    const QDir here(launcherDirectory);
    for (const QString &candidate :
         {here.filePath(QStringLiteral("perchly")),
          here.filePath(QStringLiteral(PERCHLY_BINDIR_FROM_LAUNCHER "/perchly"))}) {
        const QFileInfo info(candidate);
        if (info.isFile() && info.isExecutable())
            return QDir::cleanPath(info.absoluteFilePath());
    }
    return {};
}

void AppDelegate::applicationDidFinishLaunching()
{
    systemLog(LOG_DEBUG, QStringLiteral("com-vantrelso-Perchly Launcher app running"));

    QDBusConnection bus = QDBusConnection::sessionBus();
    const bool onBus = bus.isConnected() && bus.interface();
    if (onBus) {
        if (bus.interface()->isServiceRegistered(kMainIdentifier).value()) {
            systemLog(LOG_DEBUG, QStringLiteral("com-vantrelso-Perchly already running terminating helper"));
            terminate(0);
            return;
        }
        // Perchly tells a running launcher to quit; it sees the launcher by this name.
        if (!bus.registerService(kLauncherIdentifier)) {
            systemLog(LOG_DEBUG, QStringLiteral("com-vantrelso-Perchly another launcher is running"));
            terminate(0);
            return;
        }
        // Subscribed before Perchly starts, so an early signal is not missed.
        bus.connect(QString(), QString(), kMainIdentifier, kCloseLauncherMember, this,
                    SLOT(closeLauncher(QString)));
    }

    const QString path = mainProgramPath(QCoreApplication::applicationDirPath());
    if (path.isEmpty()) {
        systemLog(LOG_ERR,
                  QStringLiteral("com-vantrelso-Perchly Perchly not found next to the launcher in ")
                      + QCoreApplication::applicationDirPath());
        terminate(1);
        return;
    }
    systemLog(LOG_DEBUG, QStringLiteral("com-vantrelso-Perchly Launching Perchly at path: ") + path);
    // A working folder that does not exist would make the start fail.
    const QString folder = QFileInfo(QDir::homePath()).isDir() ? QDir::homePath() : QDir::rootPath();
    QProcess::startDetached(path, {}, folder);

    if (!onBus) {
        // Without a bus no signal can arrive.
        terminate(0);
        return;
    }
    QTimer::singleShot(kGiveUpMs, this, [this] { terminate(0); });
}

void AppDelegate::closeLauncher(const QString &object)
{
    if (object == kMainIdentifier)
        terminate(0);
}

void AppDelegate::terminate(int status)
{
    // exit() before exec() is ignored; a queued call also covers the start.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [status] { QCoreApplication::exit(status); }, Qt::QueuedConnection);
}
