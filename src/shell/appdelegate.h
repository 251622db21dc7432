#pragma once

#include "model/appvisibility.h"

#include <QObject>
#include <QUrl>

#include <functional>
#include <memory>

class AccountService;
class AppMenu;
class AppWindow;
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

private:
    void applicationStateChanged(Qt::ApplicationState state);
    void installAppMenu();

    AccountService *m_accounts;
    std::unique_ptr<AppWindow> m_appUI;
    std::unique_ptr<AppMenu> m_menu;
    std::unique_ptr<Network> m_network;
    std::unique_ptr<WidgetDialogs> m_dialogs;
    AppVisibility m_appVisibility = AppVisibility::closed;
    bool m_firstLaunch = false;
};
