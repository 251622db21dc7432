#pragma once

#include "browser/menuitem.h"
#include "model/appui.h"
#include "model/appvisibility.h"

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPoint>
#include <QRect>
#include <QSize>

#include <functional>

class AccountService;
class HandleView;
class QAction;
class QMenu;
class QToolBar;
class QWindow;
class StatusItem;
class WindowController;

// The panel form (`AppMenuWindow`): the browser's window as a frameless, always-on-top tool window
// without a task-bar entry that drops down from the tray icon. It closes when another program
// becomes active unless pinned, and its grip tears it off into the detached window. While no
// account exists the tray icon carries a menu instead (menu mode). Main thread only.
class AppMenuWindow : public QObject, public AppUI
{
    Q_OBJECT
public:
    // Adopts `controller` (the browser of the form that came before) or makes a new one.
    AppMenuWindow(AccountService *accounts, WindowController *controller = nullptr,
                  QObject *parent = nullptr);
    ~AppMenuWindow() override;

    int appType() const override { return 1; }
    QObject *windowController() const override;
    WindowController *controller() const { return m_controller; }
    // Hands the window controller to the next form; the panel's own parts leave the window.
    WindowController *takeController();

    void accountsLoaded() override;
    void accountAdded(Account *account) override;
    void accountRemoved() override;
    void show() override;
    void close() override;
    void toggle() override;
    void pin() override;
    void unpin() override;
    bool isVisibleOnScreen() const override;
    bool isVisible() const override;
    void showTransferState(TransferState state) override;

    StatusItem *statusItem() const { return m_statusItem; }
    HandleView *handleView() const { return m_handle; }
    bool popoverMode() const { return m_popoverMode; }

    // The panel's frame for a window of `size`: its top-left under the icon's bottom-left (or under
    // the pointer when the icon's place is unknown), above it when there is no room below; moved
    // left to end 10 px short of the screen's right edge when it would reach past it; never higher
    // than the room it has.
    static QRect panelFrame(const QRect &icon, const QPoint &pointer, const QSize &size,
                            const QRect &available);
    // Whether a grip drag by `offset` tears the panel off.
    static bool detaches(const QPoint &offset);

    std::function<void(AppVisibility)> visibilityChanged;
    std::function<void(TransferState)> transferStateChanged;
    // The grip was dragged far enough: the detached window takes over, its top-left at `origin`.
    std::function<void(QPoint origin)> detachRequested;
    // "Switch to Window" in the tray icon's menu or the panel's switch button.
    std::function<void()> switchRequested;
    std::function<void()> quitRequested;
    // The add-account items of the application menu, shown in menu mode.
    std::function<MenuItems()> addAccountItems;

private:
    void toggleWindow();
    void enterMenuMode();
    void leaveMenuMode();
    void fillMenu(QMenu *menu);
    void position();
    void focusWindowChanged(QWindow *focus);
    void closeOnFocusLoss();

    AccountService *m_accounts;
    WindowController *m_controller;
    StatusItem *m_statusItem;
    QToolBar *m_top = nullptr;
    HandleView *m_handle = nullptr;
    bool m_popoverMode = true;
    QList<QAction *> m_shortcutActions;
    // When the panel last closed because another program took the focus: the click on the tray
    // icon that took it must not open the panel again at once.
    QElapsedTimer m_closedOnFocusLoss;
};
