#pragma once

#include "model/appui.h"
#include "model/appvisibility.h"

#include <QObject>
#include <QTimer>

#include <functional>

class AccountService;
class WindowController;

// The detached presentation: an ordinary window with a frame remembered under "appWindow", that
// can be pinned above other windows and docked as a column at the left or right screen edge.
class AppWindow : public QObject, public AppUI
{
    Q_OBJECT
public:
    AppWindow(AccountService *accounts, bool firstLaunch, QObject *parent = nullptr);
    ~AppWindow() override;

    int appType() const override { return 2; }
    QObject *windowController() const override;
    WindowController *controller() const { return m_controller; }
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
    void showTransferState(TransferState) override { }

    enum class Edge { left, right };
    void moveToEdge(Edge edge);

    // Tells the shell when the window's visibility changes (front when shown, closed when closed).
    std::function<void(AppVisibility)> visibilityChanged;

private:
    void saveFrame();
    void restoreFrame();
    void applyLevel(bool pinned);

    AccountService *m_accounts;
    WindowController *m_controller;
    bool m_firstLaunch;
    QTimer m_saveFrame;
};
