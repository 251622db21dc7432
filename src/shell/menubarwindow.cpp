/*
 * Runs the browser's window as a panel that drops down from the tray icon. The constructor takes
 * over a WindowController, or makes one, and turns its MainWindow into a frameless, stay-on-top
 * tool window with a toolbar holding a grip and a switch button. It also wires the status item's
 * click and menu signals. Whether a click opens the panel or the icon's menu depends on
 * m_popoverMode, which the account callbacks switch through enterMenuMode and leaveMenuMode.
 * show() places the window with panelFrame; a lasting focus loss closes it unless pinned, and
 * takeController undoes the panel's changes before handing the controller on.
 */
#include "menubarwindow.h"

#include "accounts/accountservice.h"
#include "browser/viewcontroller.h"
#include "handleview.h"
#include "mainwindow.h"
#include "settings/defaults.h"
#include "statusitem.h"
#include "windowcontroller.h"

#include <QApplication>
#include <QCursor>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QWindow>

#include <algorithm>
#include <cstdlib>

namespace {
// Default panel size in pixels. position() asks for at least kPanelHeight, so a shorter window
// grows back to 560 when there is room.
constexpr int kPanelWidth = 383;
constexpr int kPanelHeight = 560;
// Gap kept from the screen's right edge when panelFrame shifts the panel left.
constexpr int kEdgeMargin = 10;
// Pixels between the icon and the panel, whether the panel sits above or below it.
constexpr int kIconGap = 2;
// Lowest panel height. It is the window's minimum size, the clamp for an adopted height and
// panelFrame's floor.
constexpr int kMinimumHeight = 100;
// A click on the tray icon within this time after the panel lost the focus was that loss.
constexpr int kRefocusGraceMs = 400;
} // namespace

// Either way the controller is reparented to this object below, so it dies with the panel unless
// takeController hands it off first.
AppMenuWindow::AppMenuWindow(AccountService *accounts, WindowController *controller, QObject *parent)
    : QObject(parent)
    , m_accounts(accounts)
    , m_controller(controller ? controller : new WindowController(accounts))
    , m_statusItem(new StatusItem(this))
{
    m_controller->setParent(this);
    MainWindow *window = m_controller->window();
    const int height = controller ? window->height() : kPanelHeight;
    // setWindowFlags hides a shown widget anyway. The panel appears only through show(), which
    // positions it first.
    window->hide();
    window->setWindowFlags(Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint);
    // The menu bar is hidden but kept. show() borrows its menus' actions for their shortcuts, and
    // takeController shows the bar again.
    window->menuBar()->hide();
    window->setMinimumSize(250, kMinimumHeight);
    window->setMaximumSize(1000, 5000);
    // A new controller gives 383 x 560. An adopted window 40 px tall becomes 383 x 100.
    window->resize(kPanelWidth, std::clamp(height, kMinimumHeight, 5000));

    m_top = new QToolBar(window);
    m_top->setObjectName(QStringLiteral("panelTop"));
    m_top->setMovable(false);
    m_top->setFloatable(false);
    m_top->setContextMenuPolicy(Qt::PreventContextMenu);
    m_handle = new HandleView(m_top);
    // The panel stays under its icon when dragging it is turned off.
    m_handle->setEnabled(Defaults::dragMenuUnsnap().isOn(true));
    m_top->addWidget(m_handle);
    auto *toWindow = new QToolButton(m_top);
    toWindow->setObjectName(QStringLiteral("switchViewButton"));
    toWindow->setIcon(builtinIcon(QStringLiteral("toWindowTemplate")));
    toWindow->setToolTip(QStringLiteral("Switch to Window"));
    toWindow->setAccessibleName(QStringLiteral("Switch to Window"));
    toWindow->setAutoRaise(true);
    m_top->addWidget(toWindow);
    window->addToolBar(Qt::TopToolBarArea, m_top);
    connect(toWindow, &QToolButton::clicked, this, [this] {
        if (switchRequested)
            switchRequested();
    });
    // The grip reports its drag offset on release. A small wiggle keeps the panel docked, while a
    // larger drag hands the window's current top-left to detachRequested.
    connect(m_handle, &HandleView::released, this, [this](QPoint offset) {
        if (detaches(offset) && detachRequested)
            detachRequested(m_controller->window()->pos());
    });

    // The current browser and any made later get the panel's app type. Their request to close the
    // window goes to close(), which also clears the outline selection.
    const auto adopt = [this](ViewController *vc) {
        vc->setAppType(1);
        vc->closeWindowHandler = [this] { close(); };
    };
    if (ViewController *vc = m_controller->viewController())
        adopt(vc);
    connect(m_controller, &WindowController::browserCreated, this, adopt);
    connect(window, &MainWindow::willClose, this, [this] {
        if (visibilityChanged)
            visibilityChanged(AppVisibility::closed);
    });

    connect(m_statusItem, &StatusItem::clicked, this, &AppMenuWindow::toggleWindow);
    connect(m_statusItem, &StatusItem::menuAboutToShow, this, &AppMenuWindow::fillMenu);
    connect(qGuiApp, &QGuiApplication::focusWindowChanged, this, &AppMenuWindow::focusWindowChanged);

    // With no accounts, the welcome view and menu mode come only once defaults are read. Until
    // then m_popoverMode keeps its initial true.
    if (m_accounts->accounts.isEmpty()) {
        if (m_accounts->defaultsRead) {
            m_controller->showWelcome(false);
            enterMenuMode();
        }
    } else {
        m_controller->showBrowser();
    }
}

AppMenuWindow::~AppMenuWindow() = default;

QObject *AppMenuWindow::windowController() const
{
    return m_controller;
}

// Hides the window and deletes the toolbar with its grip and button. It removes the borrowed
// shortcut actions and shows the menu bar again. It then cuts every signal from the controller and
// window to this object and clears the close handler, so nothing calls back into this object after
// the handoff.
WindowController *AppMenuWindow::takeController()
{
    WindowController *controller = m_controller;
    MainWindow *window = controller->window();
    window->hide();
    delete m_top;
    m_top = nullptr;
    m_handle = nullptr;
    for (QAction *action : std::as_const(m_shortcutActions))
        window->removeAction(action);
    window->menuBar()->show();
    disconnect(controller, nullptr, this, nullptr);
    disconnect(window, nullptr, this, nullptr);
    if (ViewController *vc = controller->viewController())
        vc->closeWindowHandler = nullptr;
    // Without a parent the controller survives this object's deletion; the caller owns it from
    // here.
    controller->setParent(nullptr);
    return controller;
}

void AppMenuWindow::accountsLoaded()
{
    if (m_accounts->accounts.isEmpty()) {
        m_controller->showWelcome(false);
        enterMenuMode();
    } else {
        m_controller->showBrowser();
    }
}

// The first account always shows the browser and leaves menu mode. A later one shows the browser
// only if something else is shown, and leaveMenuMode does nothing while the panel mode is already
// on.
void AppMenuWindow::accountAdded(Account *)
{
    if (m_accounts->accounts.size() == 1 || !m_controller->showsBrowser())
        m_controller->showBrowser();
    if (m_accounts->accounts.size() == 1 || !m_popoverMode)
        leaveMenuMode();
}

// Only the removal of the last account acts: it closes the panel, shows the welcome view and opens
// the icon's menu in menu mode.
void AppMenuWindow::accountRemoved()
{
    if (!m_accounts->accounts.isEmpty())
        return;
    close();
    m_controller->showWelcome(false);
    enterMenuMode();
    m_statusItem->openMenu();
}

// Only clears the flag; the window's visibility is left as it is.
void AppMenuWindow::enterMenuMode()
{
    m_popoverMode = false;
}

void AppMenuWindow::leaveMenuMode()
{
    if (m_popoverMode)
        return;
    m_popoverMode = true;
    // An icon menu open at the switch is replaced by the panel.
    if (m_statusItem->menuOpen()) {
        m_statusItem->closeMenu();
        show();
    }
}

void AppMenuWindow::toggleWindow()
{
    if (!m_popoverMode) {
        m_statusItem->openMenu();
        return;
    }
    // Suppose focus-loss handling closed the panel at t=0 and the icon's click arrives at t=120
    // ms. Since 120 < 400, the click is swallowed and the panel stays closed. invalidate() makes
    // sure only that one click is swallowed.
    if (m_closedOnFocusLoss.isValid() && m_closedOnFocusLoss.elapsed() < kRefocusGraceMs) {
        m_closedOnFocusLoss.invalidate();
        return;
    }
    toggle();
}

// Take available (0,0,1920,1050), icon (1800,0,24,24) and size 383x560. Then below = 23+1+2 = 26
// and roomBelow = 1024. Because 1800+383 > 1920, x becomes 1920-383-10 = 1527, giving
// (1527,26,383,560). An icon at y=1056 instead gives roomBelow = -32 and roomAbove = 1054, so the
// panel sits above at y = 1056-2-560 = 494.
QRect AppMenuWindow::panelFrame(const QRect &icon, const QPoint &pointer, const QSize &size,
                                const QRect &available)
{
    const QRect anchor = icon.isValid() ? icon : QRect(pointer, QSize(1, 1));
    const int below = anchor.bottom() + 1 + kIconGap;
    const int roomBelow = available.bottom() + 1 - below;
    const int roomAbove = anchor.top() - kIconGap - available.top();
    // The panel goes above only when it doesn't fit below and there is more room above than below.
    const bool above = size.height() > roomBelow && roomAbove > roomBelow;
    // The 100 px floor beats the room, so with 60 px left the frame is still 100 tall.
    const int height = std::max(std::min(size.height(), above ? roomAbove : roomBelow), kMinimumHeight);
    int x = icon.isValid() ? anchor.left() : pointer.x();
    const int screenRight = available.left() + available.width();
    if (x + size.width() > screenRight)
        x = screenRight - size.width() - kEdgeMargin;
    // The left clamp comes last, so on a screen narrower than the panel the left edge wins over
    // the right margin.
    x = std::max(x, available.left());
    const int y = above ? anchor.top() - kIconGap - height : below;
    return QRect(x, y, size.width(), height);
}

bool AppMenuWindow::detaches(const QPoint &offset)
{
    // Sideways drags need more than 30 px; vertical ones need more than 3 px. An offset of (20,4)
    // detaches, while (25,-2) does not.
    return std::abs(offset.x()) > 30 || std::abs(offset.y()) > 3;
}

void AppMenuWindow::position()
{
    MainWindow *window = m_controller->window();
    const QRect icon = m_statusItem->geometry();
    const QPoint pointer = QCursor::pos();
    // The screen is found at the icon's centre, or at the pointer when the icon has no geometry.
    // It falls back to the primary screen, and nothing moves if there is no screen at all.
    QScreen *screen = QGuiApplication::screenAt(icon.isValid() ? icon.center() : pointer);
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect frame =
        panelFrame(icon, pointer, QSize(kPanelWidth, std::max(window->height(), kPanelHeight)),
                   screen->availableGeometry());
    window->setGeometry(frame);
}

void AppMenuWindow::show()
{
    if (!m_popoverMode) {
        m_statusItem->openMenu();
        return;
    }
    MainWindow *window = m_controller->window();
    // The menu bar is hidden in the panel (and may be filled only after the panel was made); its
    // commands keep their shortcuts through the window.
    if (m_shortcutActions.isEmpty()) {
        // Collected only while the list is empty, that is on the first show that finds menu
        // actions.
        for (QAction *menu : window->menuBar()->actions()) {
            if (menu->menu())
                m_shortcutActions += menu->menu()->actions();
        }
        window->addActions(m_shortcutActions);
    }
    position();
    window->show();
    window->raise();
    window->activateWindow();
    // A tray embeds a new icon a moment after it was made (just after a switch to the panel): the
    // panel follows the icon to its place.
    QTimer::singleShot(400, this, [this, icon = m_statusItem->geometry()] {
        if (isVisible() && m_statusItem->geometry() != icon)
            position();
    });
    if (visibilityChanged)
        visibilityChanged(AppVisibility::front);
}

void AppMenuWindow::close()
{
    MainWindow *window = m_controller->window();
    // The selection is cleared even when the window is already hidden.
    if (ViewController *vc = m_controller->viewController())
        vc->outline()->clearSelection();
    if (window->isVisible())
        window->close();
}

void AppMenuWindow::toggle()
{
    if (isVisible())
        close();
    else
        show();
}

void AppMenuWindow::pin()
{
    // Only stores the setting. focusWindowChanged and closeOnFocusLoss read it to keep the panel
    // open.
    Defaults::pinnedWindow().setEnabled(true);
}

void AppMenuWindow::unpin()
{
    Defaults::pinnedWindow().setEnabled(false);
}

bool AppMenuWindow::isVisibleOnScreen() const
{
    return isVisible();
}

bool AppMenuWindow::isVisible() const
{
    return m_controller->window()->isVisible();
}

void AppMenuWindow::showTransferState(TransferState state)
{
    m_statusItem->setImage(state == TransferState::inProgress ? QStringLiteral("statusInProgressTemplate")
                                                              : QStringLiteral("statusTemplate"));
    if (transferStateChanged)
        transferStateChanged(state);
}

void AppMenuWindow::focusWindowChanged(QWindow *focus)
{
    // Only a change to no focus window counts, and only while the panel is shown and unpinned.
    if (focus || !isVisible() || Defaults::pinnedWindow().enabled())
        return;
    // Moving between the program's own windows passes through "no focus" for a moment; only a
    // focus that stays away means another program became active.
    QTimer::singleShot(50, this, &AppMenuWindow::closeOnFocusLoss);
}

void AppMenuWindow::closeOnFocusLoss()
{
    // All conditions are checked again 50 ms later, because focus may have come back by then.
    if (QGuiApplication::focusWindow() || !isVisible() || Defaults::pinnedWindow().enabled())
        return;
    // The program's own menus and dialogs (a menu of the tray icon, an alert) keep the panel.
    if (QApplication::activePopupWidget() || QApplication::activeModalWidget())
        return;
    // The timestamp is set before closing, so toggleWindow can swallow the click that caused the
    // loss.
    m_closedOnFocusLoss.start();
    close();
}

void AppMenuWindow::fillMenu(QMenu *menu)
{
    // Menu mode lists a disabled "Logging in..." while defaults are unread, then a disabled "Add"
    // heading over the owner's add-account items. Panel mode lists show/hide and a checkable
    // always-on-top item instead. Both end with switch and quit.
    MenuItems items;
    // Wraps a plain action into a menu item whose argument is ignored.
    const auto item = [](const QString &title, std::function<void()> run) {
        return MenuItem::make(title, [run = std::move(run)](const QVariant &) { run(); });
    };
    if (!m_popoverMode) {
        if (!m_accounts->defaultsRead) {
            MenuItem loading = MenuItem::make(QStringLiteral("Logging in..."), {});
            loading.enabled = false;
            items << loading;
        }
        MenuItem add = MenuItem::make(QStringLiteral("Add"), {});
        add.enabled = false;
        items << add;
        if (addAccountItems)
            items << addAccountItems();
    } else {
        items << item(isVisible() ? QStringLiteral("Hide Perchly") : QStringLiteral("Show Perchly"),
                      [this] { toggle(); });
        MenuItem pinned = item(QStringLiteral("Always on Top"), [this] {
            if (Defaults::pinnedWindow().enabled())
                unpin();
            else
                pin();
        });
        pinned.checkable = true;
        pinned.checked = Defaults::pinnedWindow().enabled();
        items << pinned;
    }
    items << MenuItem::makeSeparator();
    items << item(QStringLiteral("Switch to Window"), [this] {
        if (switchRequested)
            switchRequested();
    });
    items << MenuItem::makeSeparator();
    // Without a quitRequested handler the application quits directly.
    items << item(QStringLiteral("Quit Perchly"), [this] {
        if (quitRequested)
            quitRequested();
        else
            QApplication::quit();
    });
    renderMenu(menu, items);
}
