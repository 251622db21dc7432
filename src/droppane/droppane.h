#pragma once

#include "draglistener.h"

#include <QList>
#include <QWidget>

class AccountService;
class DropTarget;
class QPropertyAnimation;
class QVBoxLayout;

// The drop pane: a small translucent, frameless window that floats above every other window and
// never takes the keyboard focus, with one target per account in the registry's order. The drag
// listener presents it at the first event of a file drag and hides it at the mouse-up. Its targets
// follow the account list and the "dropPaneTitles" setting while it exists. Main thread only.
class DropPane : public QWidget, public DropPaneControl
{
    Q_OBJECT
public:
    explicit DropPane(AccountService *accounts, QWidget *parent = nullptr);
    ~DropPane() override;

    void present(const DragEvent &event) override;
    void hidePane() override;
    // Removes every target and makes one per account, in account order.
    void rebuildTargets();

    QList<DropTarget *> accountViews() const { return m_accountViews; }

protected:
    void paintEvent(QPaintEvent *event) override;

private:
    void place(const DragEvent &event);

    AccountService *m_accounts;
    QVBoxLayout *m_container = nullptr;
    QList<DropTarget *> m_accountViews;
    QPropertyAnimation *m_fade = nullptr;
    DragEvent m_lastEvent;
};
