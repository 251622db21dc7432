#pragma once

#include "accounts/account.h"
#include "accounts/accountconfig.h"

#include <QString>

#include <memory>

class DriveAccountElement;
class DriveChangesService;
class DriveClient;
class DriveService;

// A Google Drive account: the user's e-mail address as its name, the Drive client that carries
// the account's authorisation, the service that makes every request and the root row of its
// tree. Build it with Account::create<GoogleDriveAccount>(config, email, client). When the
// client reports that its grant was refused, the root row is disabled (shown offline) until
// setClient() or the client's new authoriser brings it back. Main thread only.
class GoogleDriveAccount : public Account
{
    Q_OBJECT
public:
    // `name` = the user's e-mail address; the client carries the account's authoriser.
    GoogleDriveAccount(const AccountConfig &config, const QString &email,
                       std::shared_ptr<DriveClient> client);
    ~GoogleDriveAccount() override;

    DriveService *service() const;
    DriveClient *client() const;
    std::shared_ptr<DriveAccountElement> root() const;

    // Enables the root row again after the user signed in anew (the client has a new grant).
    void signedIn();

    void setFileServiceDelegate(FileServiceDelegate *delegate) override;
    void setTransferDelegate(TransferDelegate *delegate) override;
    void visibilityChanged(AppVisibility to, AppVisibility from) override;
    void removeElements(const FileElementList &elements, bool permanently, int confirmationStyle) override;
    void trashElements(const FileElementList &elements) override;
    void sortChanged() override;
    // Called by Account::create().
    void didCreate() override;

private:
    std::shared_ptr<DriveClient> m_client;
    std::unique_ptr<DriveService> m_service;
};
