#include "windowcontroller.h"

#include "addaccountviewcontroller.h"
#include "browser/viewcontroller.h"
#include "mainwindow.h"

#include <QStackedWidget>

WindowController::WindowController(AccountService *accounts, QObject *parent)
    : QObject(parent)
    , m_accounts(accounts)
    , m_window(new MainWindow())
{
    m_window->setCentralWidget(new QStackedWidget(m_window));
}

WindowController::~WindowController()
{
    delete m_window;
}

bool WindowController::showsBrowser() const
{
    auto *stack = static_cast<QStackedWidget *>(m_window->centralWidget());
    return m_viewController && stack->currentWidget() == m_viewController;
}

void WindowController::showBrowser()
{
    auto *stack = static_cast<QStackedWidget *>(m_window->centralWidget());
    if (!m_viewController) {
        m_viewController = new ViewController(m_accounts, stack);
        stack->addWidget(m_viewController);
        emit browserCreated(m_viewController);
    }
    stack->setCurrentWidget(m_viewController);
    m_window->setMinimumSize(220, 200);
    m_window->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
}

void WindowController::showWelcome(bool firstLaunch)
{
    auto *stack = static_cast<QStackedWidget *>(m_window->centralWidget());
    if (!m_welcome) {
        m_welcome = new AddAccountViewController(m_accounts, firstLaunch, stack);
        m_welcome->addLocalFolder = [this] {
            if (addLocalFolder)
                addLocalFolder();
        };
        stack->addWidget(m_welcome);
    }
    stack->setCurrentWidget(m_welcome);
}
