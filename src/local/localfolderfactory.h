#pragma once

#include "accounts/accountfactory.h"
#include "filesystemmonitor.h"

#include <QPointer>
#include <QUrl>

class AccountService;
class LocalFolder;

// Builds local-folder accounts from their stored bookmarks ("bookmark-<UUID>"), creates the
// bookmark when the user adds a folder and deletes it when the account is removed.
class LocalFolderFactory : public AccountFactory
{
public:
    explicit LocalFolderFactory(FileSystemMonitor *monitor);

    // A folder that is still where it was completes at once; one that moved is looked for on a
    // worker thread and completes later.
    void restore(const AccountConfig &config, Completion completion) override;
    bool restoresAsynchronously() const override { return true; }
    void forget(const AccountConfig &config, const AccountPtr &account) override;
    void removed(const AccountPtr &account) override;

    // A new account for a folder the user picked, with its bookmark stored; none when no
    // bookmark can be made (the folder is not a readable folder).
    std::shared_ptr<LocalFolder> createFolder(const AccountConfig &config, const QUrl &url);

private:
    QPointer<FileSystemMonitor> m_monitor;
};

// Installs the local-folder factory (brand macOS) in the registry.
void registerLocalFolderFactory(AccountService &service, FileSystemMonitor &monitor);
