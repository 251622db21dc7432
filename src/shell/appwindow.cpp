#include "appwindow.h"

#include "accounts/accountservice.h"
#include "browser/viewcontroller.h"
#include "mainwindow.h"
#include "settings/defaults.h"
#include "windowcontroller.h"

#include <QGuiApplication>
#include <QScreen>

namespace {
const QString kFrameKey = QStringLiteral("appWindow");
}

AppWindow::AppWindow(AccountService *accounts, bool firstLaunch, QObject *parent)
    : QObject(parent)
    , m_accounts(accounts)
    , m_controller(new WindowController(accounts, this))
    , m_firstLaunch(firstLaunch)
{
    MainWindow *window = m_controller->window();
    window->resize(320, 560);
    restoreFrame();
    applyLevel(Defaults::pinnedWindow().enabled());
    connect(m_controller, &WindowController::browserCreated, this,
            [](ViewController *vc) { vc->setAppType(2); });

    // The frame is stored shortly after it stops changing, not on every pixel of a drag.
    m_saveFrame.setSingleShot(true);
    m_saveFrame.setInterval(300);
    connect(&m_saveFrame, &QTimer::timeout, this, &AppWindow::saveFrame);
    connect(window, &MainWindow::frameChanged, this, [this] {
        if (m_controller->window()->isVisible())
            m_saveFrame.start();
    });
    connect(window, &MainWindow::willClose, this, [this] {
        saveFrame();
        if (visibilityChanged)
            visibilityChanged(AppVisibility::closed);
    });

    if (m_accounts->accounts.isEmpty()) {
        if (m_accounts->defaultsRead)
            m_controller->showWelcome(m_firstLaunch);
    } else {
        m_controller->showBrowser();
    }
}

AppWindow::~AppWindow() = default;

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
    if (m_accounts->accounts.size() == 1 || !m_controller->showsBrowser())
        m_controller->showBrowser();
}

void AppWindow::accountRemoved()
{
    if (m_accounts->accounts.isEmpty())
        m_controller->showWelcome(false);
}

void AppWindow::show()
{
    MainWindow *window = m_controller->window();
    window->show();
    window->raise();
    window->activateWindow();
    if (visibilityChanged)
        visibilityChanged(AppVisibility::front);
}

void AppWindow::close()
{
    m_controller->window()->close();
}

void AppWindow::toggle()
{
    MainWindow *window = m_controller->window();
    if (window->isVisible() && window->isActiveWindow())
        window->hide();
    else
        show();
}

void AppWindow::pin()
{
    Defaults::pinnedWindow().setEnabled(true);
    applyLevel(true);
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
    window->setWindowFlag(Qt::WindowStaysOnTopHint, pinned);
    if (visible)
        window->show();
}

bool AppWindow::isVisibleOnScreen() const
{
    const MainWindow *window = m_controller->window();
    return window->isVisible() && !window->isMinimized();
}

bool AppWindow::isVisible() const
{
    return m_controller->window()->isVisible();
}

void AppWindow::moveToEdge(Edge edge)
{
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen)
        return;
    const QRect frame = screen->availableGeometry();
    constexpr int width = 250;
    MainWindow *window = m_controller->window();
    const int x = edge == Edge::left ? frame.left() : frame.left() + frame.width() - width;
    window->setGeometry(QRect(x, frame.top(), width, frame.height()));
    saveFrame();
}

void AppWindow::saveFrame()
{
    settingsStore().setValue(kFrameKey, m_controller->window()->saveGeometry());
    settingsStore().sync();
}

void AppWindow::restoreFrame()
{
    const QByteArray frame = settingsStore().value(kFrameKey).toByteArray();
    if (!frame.isEmpty())
        m_controller->window()->restoreGeometry(frame);
}
