#include "googledriveaccount.h"

#include "driveclient.h"
#include "driveservice.h"
#include "model/fileelement.h"

GoogleDriveAccount::GoogleDriveAccount(const AccountConfig &config, const QString &email,
                                       std::shared_ptr<DriveClient> client)
    : Account(email, Brand::googleDrive, nullptr, config.uuid, config.altId, config.sort, config.open)
    , m_client(std::move(client))
{
}

GoogleDriveAccount::~GoogleDriveAccount() = default;

DriveService *GoogleDriveAccount::service() const
{
    return m_service.get();
}

DriveClient *GoogleDriveAccount::client() const
{
    return m_client.get();
}

std::shared_ptr<DriveAccountElement> GoogleDriveAccount::root() const
{
    return nullptr;
}

void GoogleDriveAccount::signedIn()
{
}
void GoogleDriveAccount::setFileServiceDelegate(FileServiceDelegate *)
{
}
void GoogleDriveAccount::setTransferDelegate(TransferDelegate *)
{
}
void GoogleDriveAccount::visibilityChanged(AppVisibility, AppVisibility)
{
}
void GoogleDriveAccount::removeElements(const FileElementList &, bool, int)
{
}
void GoogleDriveAccount::trashElements(const FileElementList &)
{
}
void GoogleDriveAccount::sortChanged()
{
}
void GoogleDriveAccount::didCreate()
{
}
