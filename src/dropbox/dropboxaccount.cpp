#include "dropboxaccount.h"

#include "dropboxservice.h"

// Interim body: the account shows its root row; the service and element family follow.
DropboxAccount::DropboxAccount(const AccountConfig &config, const QString &name,
                               std::shared_ptr<DropboxClient> client)
    : Account(name, Brand::dropbox,
              std::make_shared<FileElement>(config.uuid, QString(), name, QString(), true), config.uuid,
              config.altId, config.sort, config.open)
    , m_client(std::move(client))
{
}

DropboxAccount::~DropboxAccount() = default;

DropboxService *DropboxAccount::service() const
{
    return m_service.get();
}

DropboxClient *DropboxAccount::client() const
{
    return m_client.get();
}

std::shared_ptr<DropboxAccountElement> DropboxAccount::root() const
{
    return nullptr;
}

void DropboxAccount::signedIn()
{
}

void DropboxAccount::setFileServiceDelegate(FileServiceDelegate *delegate)
{
    Account::setFileServiceDelegate(delegate);
}

void DropboxAccount::setTransferDelegate(TransferDelegate *delegate)
{
    Account::setTransferDelegate(delegate);
}

void DropboxAccount::visibilityChanged(AppVisibility to, AppVisibility from)
{
    Account::visibilityChanged(to, from);
}

void DropboxAccount::removeElements(const FileElementList &elements, bool permanently, int confirmationStyle)
{
    Account::removeElements(elements, permanently, confirmationStyle);
}

void DropboxAccount::trashElements(const FileElementList &elements)
{
    removeElements(elements, false, 2);
}

void DropboxAccount::sortChanged()
{
    Account::sortChanged();
}

void DropboxAccount::didCreate()
{
}
