#pragma once

#include <QWidget>

#include <functional>

class AccountService;
class QLabel;
class QPushButton;
class QToolButton;

// The welcome screen shown in the window while no account exists: it offers to add an account.
class AddAccountViewController : public QWidget
{
    Q_OBJECT
public:
    AddAccountViewController(AccountService *accounts, bool firstLaunch, QWidget *parent = nullptr);

    // Runs the "add a local folder" command (the folder chooser of the application).
    std::function<void()> addLocalFolder;

    QPushButton *localFolderButton() const { return m_localFolderButton; }
    // Null when the program has no Google Drive support installed.
    QPushButton *driveButton() const { return m_driveButton; }
    // Null when the program has no Dropbox support installed.
    QPushButton *dropboxButton() const { return m_dropboxButton; }
    // Opens the settings menu; hidden on the very first launch.
    QToolButton *settingsButton() const { return m_settingsButton; }

private:
    AccountService *m_accounts;
    QLabel *m_welcome;
    QPushButton *m_localFolderButton;
    QPushButton *m_driveButton = nullptr;
    QPushButton *m_dropboxButton = nullptr;
    QToolButton *m_settingsButton = nullptr;
};
