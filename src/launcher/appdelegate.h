#pragma once

#include <QObject>
#include <QString>

// The login helper's whole behaviour: at start it launches Perchly unless Perchly already owns its
// name on the session bus, then waits for Perchly's "closeLauncher" signal (or gives up after a
// bounded time) and ends. Shares no code with Perchly. Main thread only.
class AppDelegate : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    // Runs the start steps; ends the event loop itself when the launcher has nothing left to do.
    void applicationDidFinishLaunching();

    // The program to start: `perchly` next to the launcher (a build tree), else at its installed
    // place relative to the launcher's folder. Empty when neither exists.
    static QString mainProgramPath(const QString &launcherDirectory);

public Q_SLOTS:
    // The D-Bus signal com.vantrelso.Perchly.closeLauncher; only `object` "com.vantrelso.Perchly"
    // ends the launcher.
    void closeLauncher(const QString &object);

private:
    void terminate(int status);
};
