#pragma once

#include "addaccountviewcontroller.h"
#include "browser/viewcontroller.h"

#include <QObject>
#include <QPointer>

#include <functional>

class AccountService;
class MainWindow;
class QStackedWidget;

// Owns the window and its content: the browser, or the welcome screen while no account exists.
// The browser is created once and kept, so its state survives switching the content.
class WindowController : public QObject
{
    Q_OBJECT
public:
    WindowController(AccountService *accounts, QObject *parent = nullptr);
    ~WindowController() override;

    MainWindow *window() const { return m_window; }
    ViewController *viewController() const { return m_viewController; }
    AddAccountViewController *welcome() const { return m_welcome; }

    void showBrowser();
    void showWelcome(bool firstLaunch);
    bool showsBrowser() const;
    // Puts `notice` above the content (the window takes it over); null removes the one shown.
    void setNotice(QWidget *notice);
    QWidget *notice() const { return m_notice; }

    std::function<void()> addLocalFolder;

signals:
    void browserCreated(ViewController *viewController);

private:
    AccountService *m_accounts;
    MainWindow *m_window;
    QStackedWidget *m_stack;
    QPointer<QWidget> m_notice;
    QPointer<ViewController> m_viewController;
    QPointer<AddAccountViewController> m_welcome;
};
