#pragma once

#include "browser/menuitem.h"

#include <QHash>
#include <QObject>
#include <QString>

#include <functional>

class AccountService;
class AppWindow;
class QAction;
class QMenu;
class QMenuBar;
class ViewController;
struct SelectionDetail;

// The application's menu bar on the detached window: the add-account submenu, the browser's file
// commands enabled from each selection summary, "Find" and the window commands. Every file
// command acts on the browser's selected rows at the moment it runs. Main thread only.
class AppMenu : public QObject
{
    Q_OBJECT
public:
    AppMenu(AccountService *accounts, QMenuBar *bar, QObject *parent = nullptr);

    // The presentation whose browser the commands go to; may return null.
    std::function<AppWindow *()> presentation;
    // The browser of whichever form is shown (the panel too); the detached window's when unset.
    std::function<ViewController *()> browser;
    std::function<void()> addLocal;
    // Sign-in flows of the cloud providers. Their add-account items are enabled only while a
    // handler is installed.
    std::function<void()> addDriveAccount;
    std::function<void()> addDropboxAccount;
    // Switches between the panel and the detached window; the entry is shown only when set.
    std::function<void()> switchView;
    // "Quit Perchly"; ends the program at once when unset.
    std::function<void()> quit;
    // "View Logging": opens the log window.
    std::function<void()> showLog;
    // "Preferences…", "Perchly Help", "About", "Check for Updates…" and "Contact Support"; each
    // item is disabled while its command is unset.
    std::function<void()> showPreferences;
    std::function<void()> showHelp;
    std::function<void()> showAbout;
    std::function<void()> checkForUpdates;
    std::function<void()> contactSupport;

    // The three add-account items, also used by the browser's file button.
    MenuItems addAccountItems();

    // Which of the file commands (by outlet name) the summary enables with `accountCount` accounts.
    static QHash<QString, bool> enabledItems(const SelectionDetail &detail, qsizetype accountCount);
    void updateEnabling(const SelectionDetail &detail);

    // The item of an outlet ("findMenuItem", "openMenuItem" ...), or null.
    QAction *item(const QString &outlet) const { return m_items.value(outlet); }
    QMenu *addAccountMenu() const { return m_addMenu; }
    QMenu *windowMenu() const { return m_windowMenu; }
    QMenu *helpMenu() const { return m_helpMenu; }

private:
    QAction *add(QMenu *menu, const QString &outlet, const QString &title, const QKeySequence &shortcut,
                 std::function<void(ViewController &)> run);
    ViewController *viewController() const;
    void togglePin();
    void moveToEdge(bool left);

    AccountService *m_accounts;
    QHash<QString, QAction *> m_items;
    QMenu *m_addMenu;
    QMenu *m_windowMenu;
    QMenu *m_helpMenu;
};
