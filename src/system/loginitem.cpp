/*
 * Keeps the system's login items in line with the stored launch-on-login setting, through an
 * injected LoginItemService and platform callbacks. On newer systems the main identifier is
 * registered directly; otherwise the launcher identifier is toggled, with one delayed retry.
 * launchAtLoginAtStart brings both in line at start, and retireOldLoginItem switches off a
 * launcher item left by early builds. followSetting reapplies the setting on every later change.
 */
#include "loginitem.h"

#include "loginitemservice.h"
#include "settings/defaults.h"
#include "settings/settingsnotifier.h"
#include "system/applog.h"

#include <QRegularExpression>
#include <QTimer>

QString LoginItem::mainIdentifier()
{
    return QStringLiteral("com.vantrelso.Perchly");
}

QString LoginItem::launcherIdentifier()
{
    return QStringLiteral("com.vantrelso.PerchlyLauncher");
}

QString LoginItem::closeLauncherNotification()
{
    return QStringLiteral("com.vantrelso.Perchly.closeLauncher");
}

LoginItem::LoginItem(Platform platform, QObject *parent)
    : QObject(parent)
    , m_platform(std::move(platform))
{
    // Every method dereferences the service, so a Platform without one is a programming error.
    Q_ASSERT(m_platform.service);
}

bool LoginItem::launchOnLoginEnabled() const
{
    return m_platform.service->status(mainIdentifier()) == LoginItemService::Status::enabled;
}

void LoginItem::setLaunchOnLoginEnabled(bool enabled)
{
    LoginItemService &service = *m_platform.service;
    QString error;
    if (enabled) {
        // A fresh registration replaces one that points at an older copy of the program.
        if (service.status(mainIdentifier()) == LoginItemService::Status::enabled) {
            // The outcome of the unregistration is ignored: the registration below reports its own
            // failure.
            QString ignored;
            service.setEnabled(mainIdentifier(), false, &ignored);
        }
    }
    if (!service.setEnabled(mainIdentifier(), enabled, &error) && m_platform.systemLog) {
        m_platform.systemLog(QStringLiteral("Failed to %1 launch at login: %2")
                                 .arg(enabled ? QStringLiteral("enable") : QStringLiteral("disable"), error));
    }
}

bool LoginItem::setLauncherEnabled(bool enabled)
{
    QString error;
    return m_platform.service->setEnabled(launcherIdentifier(), enabled, &error);
}

void LoginItem::setLaunchOnLogin(bool enabled)
{
    if (m_platform.newerSystem) {
        setLaunchOnLoginEnabled(enabled);
        return;
    }
    // Switching the launcher off first makes an enable a fresh registration, as on the newer path;
    // the result of this call is not checked.
    setLauncherEnabled(false);
    if (setLauncherEnabled(enabled))
        return;
    AppLog::log(QStringLiteral("Unable to set launch on login to ")
                + (enabled ? QStringLiteral("true") : QStringLiteral("false"))
                + QStringLiteral(". Retrying in 0.1s"));
    // Only one retry, after 100 ms; a second failure is just logged, and the stored setting stays
    // as it is.
    QTimer::singleShot(100, this, [this, enabled] {
        if (!setLauncherEnabled(enabled))
            AppLog::log(QStringLiteral("Still unable to set launch on login"));
    });
}

void LoginItem::launchAtLoginAtStart()
{
    const bool wanted = Defaults::launchOnLogin().enabled();
    if (m_platform.newerSystem) {
        const LoginItemService::Status status = m_platform.service->status(mainIdentifier());
        // The autostart folder follows the stored wish both ways: an entry the user no longer
        // wants would otherwise start the program at every login.
        if (wanted && status != LoginItemService::Status::enabled)
            setLaunchOnLoginEnabled(true);
        else if (!wanted && status != LoginItemService::Status::notRegistered)
            setLaunchOnLoginEnabled(false);
    } else {
        setLaunchOnLogin(wanted);
    }
    // Both callbacks are optional; without either of them, no launcher is told to quit.
    if (m_platform.isRunning && m_platform.postCloseLauncher && m_platform.isRunning(launcherIdentifier()))
        m_platform.postCloseLauncher();
}

bool LoginItem::isLauncherBuild(const QString &lastVersion)
{
    // Only an optional sign followed by digits passes: "20" gives true, "35" gives false, and
    // "1.2" or "" give false. A number too large for qlonglong makes ok false, so the answer is
    // false as well.
    static const QRegularExpression wholeNumber(QStringLiteral("^[+-]?[0-9]+$"));
    if (!wholeNumber.match(lastVersion).hasMatch())
        return false;
    bool ok = false;
    const qlonglong build = lastVersion.toLongLong(&ok, 10);
    return ok && build <= 34;
}

void LoginItem::retireOldLoginItem(const QString &lastVersion)
{
    if (m_platform.newerSystem && isLauncherBuild(lastVersion))
        setLauncherEnabled(false);
}

void LoginItem::followSetting()
{
    // The connection lives as long as this object, so calling this twice applies each change
    // twice.
    connect(SettingsNotifier::instance(), &SettingsNotifier::changed, this, [this](const QString &key) {
        if (key == Defaults::launchOnLogin().key)
            setLaunchOnLogin(Defaults::launchOnLogin().enabled());
    });
}
