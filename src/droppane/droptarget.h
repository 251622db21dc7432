#pragma once

#include "accounts/account.h"

#include <QPointer>
#include <QWidget>

class QLabel;
class QMimeData;

// One target of the drop pane: the account's icon, with its name beside it when titles are on
// or in a small label next to the target while a drag hovers (titles off). Files dropped here go
// to the account's root element: a local folder moves them in, a cloud account uploads copies.
class DropTarget : public QWidget
{
    Q_OBJECT
public:
    DropTarget(const AccountPtr &account, bool titles, QWidget *parent = nullptr);
    ~DropTarget() override;

    AccountPtr account() const { return m_account.lock(); }
    bool isReceivingDrag() const { return m_receivingDrag; }
    // The name label shown while a drag hovers; null until the first drag entered (titles off).
    QWidget *labelPopover() const { return m_labelPopover; }

    // The drag-operation bits (copy 1, link 2, move 16) for the actions a drag source allows.
    static int operationsFromQt(Qt::DropActions actions);
    // The file URLs a drop hands on: every local file URL of the data, in order.
    static QList<QUrl> fileUrls(const QMimeData *data);

protected:
    void dragEnterEvent(QDragEnterEvent *event) override;
    void dragMoveEvent(QDragMoveEvent *event) override;
    void dragLeaveEvent(QDragLeaveEvent *event) override;
    void dropEvent(QDropEvent *event) override;
    void paintEvent(QPaintEvent *event) override;

private:
    bool accepts(const QMimeData *data) const;
    Qt::DropAction offeredAction(Qt::DropActions possible) const;
    void setReceiving(bool receiving);
    void showLabel();

    std::weak_ptr<Account> m_account;
    QString m_name;
    bool m_local = false;
    bool m_titles = false;
    bool m_receivingDrag = false;
    QLabel *m_imageView = nullptr;
    QLabel *m_titleView = nullptr;
    QPointer<QWidget> m_labelPopover;
};
