/*
 * Owns the main window and switches its central stack between the browser and the welcome screen,
 * each built on first request and kept. A notice widget can be placed above the stack and replaced
 * later.
 */
#include "windowcontroller.h"

#include "addaccountviewcontroller.h"
#include "browser/viewcontroller.h"
#include "mainwindow.h"

#include <QStackedWidget>
#include <QVBoxLayout>

WindowController::WindowController(AccountService *accounts, QObject *parent)
    : QObject(parent)
    , m_accounts(accounts)
    , m_window(new MainWindow())
{
    auto *central = new QWidget(m_window);
    auto *layout = new QVBoxLayout(central);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    m_stack = new QStackedWidget(central);
    layout->addWidget(m_stack);
    m_window->setCentralWidget(central);
}

WindowController::~WindowController()
{
    // The window was created without a parent, so it is deleted here; its child widgets go with
    // it.
    delete m_window;
}

bool WindowController::showsBrowser() const
{
    QStackedWidget *stack = m_stack;
    return m_viewController && stack->currentWidget() == m_viewController;
}

void WindowController::showBrowser()
{
    QStackedWidget *stack = m_stack;
    if (!m_viewController) {
        m_viewController = new ViewController(m_accounts, stack);
        stack->addWidget(m_viewController);
        emit browserCreated(m_viewController);
    }
    stack->setCurrentWidget(m_viewController);
    // Switching to the browser sets these size limits; showWelcome does not touch them.
    m_window->setMinimumSize(220, 200);
    m_window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

void WindowController::showWelcome(bool firstLaunch)
{
    QStackedWidget *stack = m_stack;
    if (!m_welcome) {
        // firstLaunch counts only on the first call; later calls reuse the screen as it was built.
        m_welcome = new AddAccountViewController(m_accounts, firstLaunch, stack);
        m_welcome->addLocalFolder = [this] {
            if (addLocalFolder)
                addLocalFolder();
        };
        stack->addWidget(m_welcome);
    }
    stack->setCurrentWidget(m_welcome);
}

void WindowController::setNotice(QWidget *notice)
{
    if (m_notice == notice)
        return;
    // The previous notice is deleted; index 0 puts the new one above the stack, and passing null
    // just removes the current one.
    delete m_notice;
    m_notice = notice;
    if (notice)
        static_cast<QVBoxLayout *>(m_window->centralWidget()->layout())->insertWidget(0, notice);
}
