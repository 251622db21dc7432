#pragma once

#include <QObject>
#include <QString>

#include <functional>

class LoginItemService;

// Makes the system's login items agree with the user's wish "launchOnLogin". On newer systems the
// program itself is the login item; on older ones the launcher program is, which then starts the
// program and is told to quit by the "closeLauncher" notification. Main thread only.
class LoginItem : public QObject
{
    Q_OBJECT
public:
    static QString mainIdentifier();
    static QString launcherIdentifier();
    static QString closeLauncherNotification();

    // What the login-item logic needs from the platform.
    struct Platform
    {
        LoginItemService *service = nullptr;
        // Whether a program with that identifier is running now.
        std::function<bool(const QString &identifier)> isRunning;
        // Posts "com.vantrelso.Perchly.closeLauncher" with the main identifier as its object.
        std::function<void()> postCloseLauncher;
        // One entry in the system log (not the application log).
        std::function<void(const QString &message)> systemLog;
        // Newer systems register the program itself; older ones the launcher.
        bool newerSystem = true;
    };

    explicit LoginItem(Platform platform, QObject *parent = nullptr);

    // Whether the program itself is registered and enabled as a login item.
    bool launchOnLoginEnabled() const;
    // Registers (again, when it already is) or unregisters the program itself. A failure goes to
    // the system log; the stored wish is left as it is.
    void setLaunchOnLoginEnabled(bool enabled);

    // Applies the wish on the running system's path.
    void setLaunchOnLogin(bool enabled);
    // At start, once the window and the accounts are set up: brings the login items in line
    // with the stored wish and tells a running launcher to quit.
    void launchAtLoginAtStart();
    // Early at start, before "lastVersion" is rewritten: a build up to 34 that used the launcher
    // on a newer system leaves a launcher login item behind, which is switched off.
    void retireOldLoginItem(const QString &lastVersion);
    static bool isLauncherBuild(const QString &lastVersion);

    // From now on every change of "launchOnLogin" is applied at once.
    void followSetting();

private:
    bool setLauncherEnabled(bool enabled);

    Platform m_platform;
};
