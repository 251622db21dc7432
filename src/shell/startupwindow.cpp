/*
 * Shows one list row per account name, rebuilt from AccountService whenever the notification
 * center reports accounts loaded, added or removed.
 */
#include "startupwindow.h"

#include "accounts/accountservice.h"
#include "model/notificationcenter.h"

#include <QListWidget>

StartupWindow::StartupWindow(AccountService *accounts, QWidget *parent)
    : QMainWindow(parent)
    , m_accounts(accounts)
    , m_list(new QListWidget(this))
{
    setWindowTitle(QStringLiteral("Perchly"));
    setObjectName(QStringLiteral("StartupWindow"));
    m_list->setAccessibleName(QStringLiteral("Accounts"));
    setCentralWidget(m_list);
    resize(360, 480);
    auto *center = NotificationCenter::defaultCenter();
    // The list starts empty and is filled only when the first of these notifications arrives.
    for (const QString &name :
         {Notifications::accountsLoaded(), Notifications::accountAdded(), Notifications::accountRemoved()})
        center->observe(name, this, [this](const QVariant &) { reload(); });
}

void StartupWindow::reload()
{
    // Cleared before refilling, so repeated notifications never duplicate rows.
    m_list->clear();
    for (const AccountPtr &account : std::as_const(m_accounts->accounts))
        m_list->addItem(account->name);
}
