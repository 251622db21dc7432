#pragma once

#include "model/appvisibility.h"
#include "model/transferstate.h"

#include <QObject>
#include <QPoint>
#include <QUrl>

#include <functional>
#include <memory>
#include <optional>

class AccountService;
class AppMenu;
class AppMenuWindow;
class AppUI;
class AppWindow;
class DragListener;
class LogWindow;
class ShellWindows;
class LoginItem;
class Network;
class TrayAvailability;
class WindowController;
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

    // The detached window, or null while the panel is the presentation.
    AppWindow *appUI() const { return m_appUI.get(); }
    AppMenuWindow *panel() const { return m_panel.get(); }
    // The current presentation (panel or detached window) and its window controller.
    AppUI *presentation() const;
    WindowController *windowController() const;
    // Closes the current form and puts the same browser into the other one (1 panel, 2 detached
    // window), stored under "appType" when `remember`. The panel needs a tray: without one the
    // window stays and tells why.
    // A panel torn off by its grip leaves the window at `origin`.
    void switchAppType(int mode, bool remember = true, std::optional<QPoint> origin = std::nullopt);
    // Whether the desktop offers a tray for the panel's icon now.
    static bool trayAvailable();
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
    // A file manager's "copy to" or "move to" an account (the program's file-manager entries): the
    // window is shown and the files go to the destination chooser titled "Copy" or "Move", once the
    // accounts are loaded. With no account at all nothing more happens.
    void receiveService(const QList<QUrl> &files, bool move);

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
    void makePresentation(int mode, WindowController *controller);
    void appTypeSettingChanged();
    void trayAvailabilityChanged();
    // Shows the bar that says why the window stands in for the panel; unless `always`, only if the
    // user was never told before.
    void tellNoTray(bool always);
    void installAppMenu();
    void windowClosedByUser();
    void transferStateChanged(TransferState state);

    AccountService *m_accounts;
    std::unique_ptr<AppWindow> m_appUI;
    std::unique_ptr<AppMenuWindow> m_panel;
    std::unique_ptr<TrayAvailability> m_trayAvailability;
    std::unique_ptr<AppMenu> m_menu;
    std::unique_ptr<Network> m_network;
    std::unique_ptr<WidgetDialogs> m_dialogs;
    std::unique_ptr<LogWindow> m_logWindow;
    std::unique_ptr<ShellWindows> m_windows;
    std::unique_ptr<DragListener> m_dragListener;
    QStringList m_pendingFiles;
    QList<std::pair<QList<QUrl>, bool>> m_pendingServices;
    // The user closed the window while transfers ran; the program ends when they are done.
    bool m_closedWithTransfers = false;
    AppVisibility m_appVisibility = AppVisibility::closed;
    bool m_firstLaunch = false;
};
