#pragma once

#include <QMainWindow>

class AccountService;
class QListWidget;

// The program's window until the browser takes its place: lists the configured accounts.
class StartupWindow : public QMainWindow
{
    Q_OBJECT
public:
    explicit StartupWindow(AccountService *accounts, QWidget *parent = nullptr);

private:
    void reload();

    AccountService *m_accounts;
    QListWidget *m_list;
};
