#pragma once

#include "model/appvisibility.h"
#include "model/transferstate.h"

#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>

class AccountService;
class AppMenu;
class AppWindow;
class LogWindow;
class ShellWindows;
class LoginItem;
class Network;
class WidgetDialogs;

// Runs the start-up sequence, owns the long-lived collaborators (the presentation, the network
// monitor), keeps the application's visibility and tells every account when it changes.
class AppDelegate : public QObject
{
    Q_OBJECT
public:
    explicit AppDelegate(AccountService *accounts, QObject *parent = nullptr);
    ~AppDelegate() override;

    // Everything the start-up does, in order. `network` is created by the caller's factory so
    // that tests can run without touching the real routing table.
    void applicationDidFinishLaunching(std::function<std::unique_ptr<Network>()> makeNetwork);

    AppWindow *appUI() const { return m_appUI.get(); }
    AppMenu *appMenu() const { return m_menu.get(); }
    AppVisibility appVisibility() const { return m_appVisibility; }
    bool firstLaunch() const { return m_firstLaunch; }
    void setVisibility(AppVisibility visibility);

    // Adds a folder of this computer: the folder chooser, window-modal on the browser window.
    void addLocal();
    // Hands a chosen folder to the registry.
    std::function<void(const QUrl &)> addLocalFolder;

    // A second start without arguments: shows the window.
    void applicationShouldHandleReopen();
    // Files handed in from outside (a second start with file arguments): the window is shown and
    // the files go to the browser's destination chooser, once the accounts are loaded.
    void openFiles(const QStringList &paths);

    // The Quit command: asks first while transfers run or wait.
    void requestQuit();
    // Whether closing the window keeps the program running (hidden) rather than ending it.
    bool closingKeepsRunning() const;
    // Ends the program; tests replace it.
    std::function<void()> terminate;
    // Set while a tray icon keeps the program reachable: closing the window then always hides it.
    std::function<bool()> hidesToTray;
    // Keeps the login items in line with "launchOnLogin" (set by main before the start-up).
    LoginItem *loginItem = nullptr;

    // Opens the log window (created on first use) and starts logging.
    void showLogWindow();
    LogWindow *logWindow() const { return m_logWindow.get(); }
    // The preferences, help and about windows, the update check and the settings menu.
    ShellWindows *windows() const { return m_windows.get(); }

private:
    void applicationStateChanged(Qt::ApplicationState state);
    void installAppMenu();
    void windowClosedByUser();
    void transferStateChanged(TransferState state);

    AccountService *m_accounts;
    std::unique_ptr<AppWindow> m_appUI;
    std::unique_ptr<AppMenu> m_menu;
    std::unique_ptr<Network> m_network;
    std::unique_ptr<WidgetDialogs> m_dialogs;
    std::unique_ptr<LogWindow> m_logWindow;
    std::unique_ptr<ShellWindows> m_windows;
    QStringList m_pendingFiles;
    // The user closed the window while transfers ran; the program ends when they are done.
    bool m_closedWithTransfers = false;
    AppVisibility m_appVisibility = AppVisibility::closed;
    bool m_firstLaunch = false;
};
