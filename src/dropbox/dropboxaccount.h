#pragma once

#include "accounts/account.h"
#include "accounts/accountconfig.h"

#include <QString>

#include <memory>

class DropboxAccountElement;
class DropboxClient;
class DropboxService;

// A Dropbox account: the account's display name as its name, the client that carries its
// authorisation, the service that makes every request and the root row of its tree. Build it
// with Account::create<DropboxAccount>(config, name, client); config.altId is the Dropbox account
// id. When the client signs out, the root row is disabled (shown offline) until signedIn().
// Main thread only.
class DropboxAccount : public Account
{
    Q_OBJECT
public:
    DropboxAccount(const AccountConfig &config, const QString &name, std::shared_ptr<DropboxClient> client);
    ~DropboxAccount() override;

    DropboxService *service() const;
    DropboxClient *client() const;
    std::shared_ptr<DropboxAccountElement> root() const;

    // Enables the root row again after the user signed in anew.
    void signedIn();

    void setFileServiceDelegate(FileServiceDelegate *delegate) override;
    void setTransferDelegate(TransferDelegate *delegate) override;
    void visibilityChanged(AppVisibility to, AppVisibility from) override;
    void removeElements(const FileElementList &elements, bool permanently, int confirmationStyle) override;
    void trashElements(const FileElementList &elements) override;
    void sortChanged() override;

protected:
    void didCreate() override;

private:
    std::shared_ptr<DropboxClient> m_client;
    std::unique_ptr<DropboxService> m_service;
};
