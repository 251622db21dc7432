/*
 * Shows a WindowController's MainWindow as an ordinary top-level window, either adopting a
 * controller handed over by the caller or making its own, and reports showing and closing through
 * its callback members. The window's geometry goes to the settings store under one key shortly
 * after moves and resizes stop, and the frame from before docking at a screen edge goes under a
 * second key, so both last across restarts. Pinning sets the stay-on-top flag, and an
 * application-wide event filter makes other program windows transient for the pinned window as
 * they are shown. takeController() detaches the controller again so another owner can adopt it.
 */
#include "appwindow.h"

#include "accounts/accountservice.h"
#include "browser/viewcontroller.h"
#include "mainwindow.h"
#include "settings/defaults.h"
#include "windowcontroller.h"

#include <QApplication>
#include <QGuiApplication>
#include <QScreen>
#include <QWindow>

#include <algorithm>

namespace {
const QString kFrameKey = QStringLiteral("appWindow");
const QString kFrameBeforeEdgeKey = QStringLiteral("appWindowBeforeEdge");
// Smallest width of a docked column in pixels; moveToEdge uses the window's minimumSizeHint width
// instead when that is larger.
constexpr int kEdgeWidth = 250;

// Falls back to the primary screen while the window has none; with no screen at all the empty
// QRect is invalid, so fittedFrame leaves the frame unchanged.
QRect availableArea(const QWidget *window)
{
    QScreen *screen = window->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    return screen ? screen->availableGeometry() : QRect();
}
} // namespace

AppWindow::AppWindow(AccountService *accounts, bool firstLaunch, WindowController *controller,
                     QObject *parent)
    : QObject(parent)
    , m_accounts(accounts)
    , m_controller(controller ? controller : new WindowController(accounts))
    , m_firstLaunch(firstLaunch)
{
    // The controller becomes a child and is deleted with this object unless takeController()
    // clears its parent first.
    m_controller->setParent(this);
    MainWindow *window = m_controller->window();
    // An adopted window keeps whatever flags and size limits it had; here it becomes a plain
    // resizable window, hidden while its flags change.
    if (controller) {
        window->hide();
        window->setWindowFlags(Qt::Window);
        window->setMinimumSize(0, 0);
        window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
    }
    // Only a default: restoreFrame replaces it when a geometry is stored.
    window->resize(320, 560);
    restoreFrame();
    applyLevel(Defaults::pinnedWindow().enabled());
    // 2 matches appType(); the connection below gives browsers created later the same type.
    if (ViewController *vc = m_controller->viewController())
        vc->setAppType(2);
    connect(m_controller, &WindowController::browserCreated, this,
            [](ViewController *vc) { vc->setAppType(2); });

    // The frame is stored shortly after it stops changing, not on every pixel of a drag.
    m_saveFrame.setSingleShot(true);
    m_saveFrame.setInterval(300);
    connect(&m_saveFrame, &QTimer::timeout, this, &AppWindow::saveFrame);
    // Each move or resize of the visible window restarts the 300 ms single shot, so a drag is
    // saved once, 300 ms after its last move; changes made while hidden, such as the resize above,
    // are not saved this way.
    connect(window, &MainWindow::frameChanged, this, [this] {
        if (m_controller->window()->isVisible())
            m_saveFrame.start();
    });
    // The frame is saved at once here instead of through the timer. closedByUser is skipped while
    // m_closingForProgram is set around a close the program starts itself.
    connect(window, &MainWindow::willClose, this, [this] {
        saveFrame();
        if (visibilityChanged)
            visibilityChanged(AppVisibility::closed);
        if (!m_closingForProgram && closedByUser)
            closedByUser();
    });
    // Windows the program opens while the window is pinned must not open behind it.
    qApp->installEventFilter(this);

    // With no accounts the welcome page appears only once the defaults have been read; until then
    // nothing is shown and accountsLoaded() decides later.
    if (m_accounts->accounts.isEmpty()) {
        if (m_accounts->defaultsRead)
            m_controller->showWelcome(m_firstLaunch);
    } else {
        m_controller->showBrowser();
    }
}

AppWindow::~AppWindow()
{
    qApp->removeEventFilter(this);
}

// The frame is saved before the hide. Cutting every connection from the controller and its window
// to this object keeps later window events from saving this window's frame or calling its
// callbacks, and clearing the parent lets the controller outlive this object.
WindowController *AppWindow::takeController()
{
    WindowController *controller = m_controller;
    saveFrame();
    m_closingForProgram = true;
    controller->window()->hide();
    m_closingForProgram = false;
    disconnect(controller, nullptr, this, nullptr);
    disconnect(controller->window(), nullptr, this, nullptr);
    controller->setParent(nullptr);
    return controller;
}

QObject *AppWindow::windowController() const
{
    return m_controller;
}

void AppWindow::accountsLoaded()
{
    if (m_accounts->accounts.isEmpty())
        m_controller->showWelcome(m_firstLaunch);
    else
        m_controller->showBrowser();
}

void AppWindow::accountAdded(Account *)
{
    // The first account replaces the welcome page, and any added account brings back the browser
    // when something else is showing.
    if (m_accounts->accounts.size() == 1 || !m_controller->showsBrowser())
        m_controller->showBrowser();
}

void AppWindow::accountRemoved()
{
    // After the last account is removed, the welcome page is shown with false, never as a first
    // launch.
    if (m_accounts->accounts.isEmpty())
        m_controller->showWelcome(false);
}

void AppWindow::show()
{
    MainWindow *window = m_controller->window();
    // Brought back from the task bar too, keeping a maximised window maximised.
    window->setWindowState(window->windowState() & ~Qt::WindowMinimized);
    window->show();
    window->raise();
    window->activateWindow();
    if (!m_fittedOnce) {
        // The window manager adds its decorations after the first show; only then is the whole
        // frame known and a remembered frame can be checked against the screen.
        m_fittedOnce = true;
        QTimer::singleShot(150, this, &AppWindow::fitOnScreen);
    }
    // Reported on every call, also when the window was already at the front.
    if (visibilityChanged)
        visibilityChanged(AppVisibility::front);
}

void AppWindow::close()
{
    // close() sends the close event synchronously, so the willClose handler runs while the flag is
    // still set and does not call closedByUser.
    m_closingForProgram = true;
    m_controller->window()->close();
    m_closingForProgram = false;
}

void AppWindow::toggle()
{
    MainWindow *window = m_controller->window();
    // A window that is visible but behind others is brought to the front instead of being hidden.
    if (window->isVisible() && window->isActiveWindow())
        window->hide();
    else
        show();
}

void AppWindow::pin()
{
    Defaults::pinnedWindow().setEnabled(true);
    applyLevel(true);
    // Windows already open would stay behind the pinned window: they are mapped again as its
    // transients, where they keep their place on the screen.
    const QWidgetList windows = QApplication::topLevelWidgets();
    for (QWidget *widget : windows) {
        if (!widget->isVisible() || widget->isMinimized() || !opensAbove(widget))
            continue;
        // Hiding and showing again sends a fresh Show event, and eventFilter then sets the
        // transient parent; the position is put back because remapping may place the window
        // elsewhere.
        const QPoint place = widget->pos();
        widget->hide();
        widget->move(place);
        widget->show();
    }
}

void AppWindow::unpin()
{
    Defaults::pinnedWindow().setEnabled(false);
    applyLevel(false);
}

void AppWindow::applyLevel(bool pinned)
{
    MainWindow *window = m_controller->window();
    const bool visible = window->isVisible();
    // Changing the flags of a visible widget hides it, so it is shown again only when it was
    // visible before.
    window->setWindowFlag(Qt::WindowStaysOnTopHint, pinned);
    if (visible)
        window->show();
}

bool AppWindow::opensAbove(QWidget *widget) const
{
    MainWindow *window = m_controller->window();
    // Only top-level program windows other than this one qualify, and only while the pinned window
    // is visible with a native window created.
    if (widget == window || !widget->isWindow() || !window->isVisible()
        || !window->testAttribute(Qt::WA_WState_Created) || !Defaults::pinnedWindow().enabled())
        return false;
    const Qt::WindowType type = widget->windowType();
    if (type != Qt::Window && type != Qt::Dialog && type != Qt::Sheet && type != Qt::Tool)
        return false;
    const QWindow *handle = widget->windowHandle();
    // A window that already has a transient parent keeps it; without a native handle nothing can
    // be set.
    return handle && !handle->transientParent() && handle != window->windowHandle();
}

bool AppWindow::eventFilter(QObject *watched, QEvent *event)
{
    // The Show event comes before the window is mapped, while its transient parent still counts:
    // a window manager keeps a window that is transient for the pinned one above it.
    if (event->type() == QEvent::Show && watched->isWidgetType()) {
        auto *widget = static_cast<QWidget *>(watched);
        if (opensAbove(widget))
            widget->windowHandle()->setTransientParent(m_controller->window()->windowHandle());
    }
    // Returning false lets every event continue to its widget.
    return false;
}

bool AppWindow::isVisibleOnScreen() const
{
    const MainWindow *window = m_controller->window();
    // isVisible() is also true for a minimised window; this excludes it.
    return window->isVisible() && !window->isMinimized();
}

bool AppWindow::isVisible() const
{
    return m_controller->window()->isVisible();
}

void AppWindow::showTransferState(TransferState state)
{
    if (transferStateChanged)
        transferStateChanged(state);
}

QRect AppWindow::frame() const
{
    return m_controller->window()->frameGeometry();
}

void AppWindow::setFrame(const QRect &frame)
{
    MainWindow *window = m_controller->window();
    // Qt places the client area; the decorations are what lies between it and the frame.
    const QRect outer = window->frameGeometry();
    const QRect inner = window->geometry();
    // For example, outer (100,80) 320×580 and inner (108,110) 304×542 give margins 8, 30, 8, 8; a
    // requested frame (0,0) 320×560 then sets geometry (8,30) 304×522.
    const QMargins decorations(inner.left() - outer.left(), inner.top() - outer.top(),
                               outer.right() - inner.right(), outer.bottom() - inner.bottom());
    window->setGeometry(frame.marginsRemoved(decorations));
}

QRect AppWindow::edgeFrame(Edge edge, const QRect &available, int width)
{
    // The column never exceeds the available width. Example: available (0,0) 1920×1040, width 250,
    // right edge → x = 1920 − 250 = 1670, rect (1670,0) 250×1040.
    width = std::min(width, available.width());
    const int x = edge == Edge::left ? available.left() : available.left() + available.width() - width;
    return QRect(x, available.top(), width, available.height());
}

QRect AppWindow::fittedFrame(const QRect &frame, const QRect &available)
{
    if (!available.isValid() || !frame.isValid())
        return frame;
    // The size is bounded first so each clamp's lower limit stays at or below its upper one.
    // Example: frame (1800,−20) 400×900 on (0,0) 1920×1040 keeps its size, left clamps into
    // [0,1520] → 1520 and top into [0,140] → 0.
    QRect fitted(frame.topLeft(), frame.size().boundedTo(available.size()));
    fitted.moveLeft(
        std::clamp(fitted.left(), available.left(), available.left() + available.width() - fitted.width()));
    fitted.moveTop(
        std::clamp(fitted.top(), available.top(), available.top() + available.height() - fitted.height()));
    return fitted;
}

void AppWindow::fitOnScreen()
{
    MainWindow *window = m_controller->window();
    // Maximised and full-screen windows are left to the window manager.
    if (!window->isVisible() || window->isMaximized() || window->isFullScreen())
        return;
    const QRect current = frame();
    const QRect fitted = fittedFrame(current, availableArea(window));
    // setFrame runs only on a real change, which avoids another frameChanged and save.
    if (fitted != current)
        setFrame(fitted);
}

void AppWindow::moveToEdge(Edge edge)
{
    MainWindow *window = m_controller->window();
    if (!window->isVisible())
        show();
    // The earlier frame is taken only on the first docking, so moving from one edge to the other
    // still returns to the undocked frame; it is stored at once so a restart keeps it.
    if (!m_frameBeforeEdge) {
        m_frameBeforeEdge = frame();
        settingsStore().setValue(kFrameBeforeEdgeKey, *m_frameBeforeEdge);
    }
    if (window->isMaximized() || window->isFullScreen())
        window->showNormal();
    // The column is at least as wide as the window's own controls need.
    const int width = std::max(kEdgeWidth, window->minimumSizeHint().width());
    setFrame(edgeFrame(edge, availableArea(window), width));
    // Saved directly rather than through the debounce timer.
    saveFrame();
}

void AppWindow::returnFromEdge()
{
    // Does nothing when not docked. The stored frame is fitted again in case the screen changed
    // since docking.
    if (!m_frameBeforeEdge)
        return;
    const QRect before = *m_frameBeforeEdge;
    m_frameBeforeEdge.reset();
    settingsStore().remove(kFrameBeforeEdgeKey);
    setFrame(fittedFrame(before, availableArea(m_controller->window())));
    saveFrame();
}

void AppWindow::saveFrame()
{
    settingsStore().setValue(kFrameKey, m_controller->window()->saveGeometry());
    // sync() writes the store out at once instead of waiting for a later flush.
    settingsStore().sync();
}

void AppWindow::restoreFrame()
{
    const QByteArray frame = settingsStore().value(kFrameKey).toByteArray();
    // An empty value means no stored geometry, and the default size stays.
    if (!frame.isEmpty())
        m_controller->window()->restoreGeometry(frame);
    const QVariant before = settingsStore().value(kFrameBeforeEdgeKey);
    // Only a valid stored rectangle counts, and it makes isAtEdge() true again after a restart.
    if (before.canConvert<QRect>() && before.toRect().isValid())
        m_frameBeforeEdge = before.toRect();
}
