#pragma once

#include "model/appui.h"
#include "model/appvisibility.h"

#include <QObject>
#include <QRect>
#include <QTimer>

#include <functional>
#include <optional>

class AccountService;
class WindowController;

// The detached presentation: an ordinary window with a frame remembered under "appWindow", that
// can be pinned above other windows and docked as a column at the left or right screen edge.
class AppWindow : public QObject, public AppUI
{
    Q_OBJECT
public:
    // Adopts `controller` (the browser of the panel that came before) or makes a new one.
    AppWindow(AccountService *accounts, bool firstLaunch, WindowController *controller = nullptr,
              QObject *parent = nullptr);
    ~AppWindow() override;
    // Hands the window controller to the next form.
    WindowController *takeController();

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
    void showTransferState(TransferState state) override;

    enum class Edge { left, right };
    // Docks the window as a full-height column at the edge of its screen; the frame it had before
    // is kept (also across restarts) so that returnFromEdge() can bring it back.
    void moveToEdge(Edge edge);
    void returnFromEdge();
    bool isAtEdge() const { return m_frameBeforeEdge.has_value(); }

    // The window's outer frame (decorations included) and placing it by that frame.
    QRect frame() const;
    void setFrame(const QRect &frame);
    // Moves and shrinks the frame until it lies on its screen's available area.
    void fitOnScreen();

    // The column a window docked at `edge` of `available` occupies, at least `width` wide.
    static QRect edgeFrame(Edge edge, const QRect &available, int width);
    // `frame` moved and, where it is larger, shrunk so that it lies inside `available`.
    static QRect fittedFrame(const QRect &frame, const QRect &available);

    // Tells the shell when the window's visibility changes (front when shown, closed when closed).
    std::function<void(AppVisibility)> visibilityChanged;
    // The user closed the window (its close button or Ctrl+W); not called when the program
    // closes it.
    std::function<void()> closedByUser;
    // The active-transfer summary changed: inProgress while any transfer runs or waits,
    // complete once none does.
    std::function<void(TransferState)> transferStateChanged;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    // Whether `widget`, a window of the program, must be kept above the pinned window.
    bool opensAbove(QWidget *widget) const;
    void saveFrame();
    void restoreFrame();
    void applyLevel(bool pinned);

    AccountService *m_accounts;
    WindowController *m_controller;
    bool m_firstLaunch;
    bool m_closingForProgram = false;
    bool m_fittedOnce = false;
    std::optional<QRect> m_frameBeforeEdge;
    QTimer m_saveFrame;
};
