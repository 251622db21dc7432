#pragma once

#include "accounts/accountfactory.h"
#include "filesystemmonitor.h"

#include <QPointer>
#include <QSet>
#include <QUrl>

class AccountService;
class FolderBookmark;
class LocalFolder;

// Builds local-folder accounts from their stored bookmarks ("bookmark-<UUID>"), creates the
// bookmark when the user adds a folder and deletes it when the account is removed.
class LocalFolderFactory : public AccountFactory
{
public:
    LocalFolderFactory(FileSystemMonitor *monitor, AccountService *service);
    ~LocalFolderFactory() override { *m_alive = false; }

    // Completes at once: built when the folder is at its recorded place or in its former parent
    // folder, otherwise failed. A failed folder is then looked for below the home folder on a
    // worker thread; when it is found there its bookmark is renewed and the registry retries it.
    void restore(const AccountConfig &config, Completion completion) override;
    void forget(const AccountConfig &config, const AccountPtr &account) override;
    void removed(const AccountPtr &account) override;

    // A new account for a folder the user picked, with its bookmark stored; none when no
    // bookmark can be made (the folder is not a readable folder).
    std::shared_ptr<LocalFolder> createFolder(const AccountConfig &config, const QUrl &url);

private:
    void searchInBackground(const QUuid &uuid, const FolderBookmark &bookmark);

    // Cleared when the factory goes away, so a walk that ends later changes nothing.
    std::shared_ptr<bool> m_alive = std::make_shared<bool>(true);
    QPointer<FileSystemMonitor> m_monitor;
    QPointer<AccountService> m_service;
    QSet<QUuid> m_searching;
};

// Adds the folder the user picked as a new account at the top, unless it is already an account
// (then the user is told). Needs the local-folder factory installed.
void addLocalFolder(AccountService &service, const QUrl &url);

// Installs the local-folder factory (brand macOS) in the registry.
void registerLocalFolderFactory(AccountService &service, FileSystemMonitor &monitor);
