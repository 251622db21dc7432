/*
 * Ties a Drive account to its client, its service and its root row. The constructor builds the
 * service over the client's raw pointer and hands both pointers to the root element. It then keeps
 * the row's signed-out and reachability flags in step with the client's signedOut signal and the
 * reachability notification. Most overrides forward to the service or to the root element.
 * didCreate() has to run after construction, because it gives the service a shared pointer to the
 * account, which the constructor cannot yet make.
 */
#include "googledriveaccount.h"

#include "driveaccountelement.h"
#include "drivechangesservice.h"
#include "driveclient.h"
#include "driveservice.h"
#include "model/notificationcenter.h"
#include "system/network.h"

GoogleDriveAccount::GoogleDriveAccount(const AccountConfig &config, const QString &email,
                                       std::shared_ptr<DriveClient> client)
    : Account(email, Brand::googleDrive, std::make_shared<DriveAccountElement>(config.uuid, nullptr, email),
              config.uuid, config.altId, config.sort, config.open)
    , m_client(std::move(client))
    , m_service(std::make_unique<DriveService>(m_client.get(), config.uuid))
{
    // The base initialiser has already built the root element, so root() returns it here; the
    // element gets raw pointers to the service this account owns and to the client it shares.
    const auto rootElement_ = root();
    rootElement_->driveService = m_service.get();
    rootElement_->googleDriveService = m_client.get();
    rootElement_->reachabilityChanged(networkReachable());
    // A null client is allowed: the signed-out flag is then left as it is and no signedOut
    // connection is made.
    if (m_client) {
        rootElement_->setSignedOut(m_client->isSignedOut());
        // With the account as context object, the connection ends when the account is destroyed;
        // each signedOut disables the row and redraws it.
        connect(m_client.get(), &DriveClient::signedOut, this, [this] {
            const auto rootElement = root();
            rootElement->setSignedOut(true);
            rootElement->notifyChanged();
        });
    }
    NotificationCenter::defaultCenter()->observe(
        Notifications::reachability(), this,
        [this](const QVariant &) { root()->reachabilityChanged(networkReachable()); });
}

GoogleDriveAccount::~GoogleDriveAccount()
{
    // The service's requests go before the client that carries them.
    m_service.reset();
}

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
    // The static cast relies on rootElement being the DriveAccountElement built in the
    // constructor.
    return std::static_pointer_cast<DriveAccountElement>(rootElement);
}

void GoogleDriveAccount::didCreate()
{
    // shared_from_this() needs an existing owning shared pointer, which is why this runs from
    // Account::create() and not in the constructor.
    m_service->setAccount(shared_from_this());
}

void GoogleDriveAccount::signedIn()
{
    const auto rootElement_ = root();
    rootElement_->setSignedOut(false);
    rootElement_->refreshExpanded();
    rootElement_->notifyChanged();
}

void GoogleDriveAccount::setFileServiceDelegate(FileServiceDelegate *delegate)
{
    m_service->setFileServiceDelegate(delegate);
}

void GoogleDriveAccount::setTransferDelegate(TransferDelegate *delegate)
{
    m_service->setTransferDelegate(delegate);
}

void GoogleDriveAccount::visibilityChanged(AppVisibility to, AppVisibility)
{
    // Only the new visibility is passed on; the changes service decides what to do with it.
    m_service->changesService()->visibilityChanged(to);
}

void GoogleDriveAccount::removeElements(const FileElementList &elements, bool permanently,
                                        int confirmationStyle)
{
    // The service's second argument is true only for confirmation style 0, so the call from
    // trashElements (style 2, not permanent) passes false for both flags.
    m_service->remove(elements, confirmationStyle == 0, permanently);
}

void GoogleDriveAccount::trashElements(const FileElementList &elements)
{
    removeElements(elements, false, 2);
}

void GoogleDriveAccount::sortChanged()
{
    const auto rootElement_ = root();
    // With the ten most recent, folders that are not wholly loaded fetch their first page again.
    if (sort == Sort::recent10)
        rootElement_->applySortChange();
    else
        rootElement_->sortChildren();
    rootElement_->notifyChanged();
}
