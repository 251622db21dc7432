/*
 * Ties a Dropbox account to its client, its service and its root row. The constructor builds the
 * service over the client's raw pointer and gives it to the row. The row's signed-out and
 * reachability flags then follow the client's signedOut signal and the reachability notification.
 * The overrides forward to the service or to the root element. didCreate() gives the service a
 * shared pointer to the account once Account::create() has made one.
 */
#include "dropboxaccount.h"

#include "dropboxaccountelement.h"
#include "dropboxclient.h"
#include "dropboxservice.h"
#include "model/notificationcenter.h"
#include "system/network.h"

DropboxAccount::DropboxAccount(const AccountConfig &config, const QString &name,
                               std::shared_ptr<DropboxClient> client)
    : Account(name, Brand::dropbox, std::make_shared<DropboxAccountElement>(config.uuid, nullptr, name),
              config.uuid, config.altId, config.sort, config.open)
    , m_client(std::move(client))
    , m_service(std::make_unique<DropboxService>(m_client.get(), config.uuid))
{
    const auto rootElement_ = root();
    rootElement_->dropboxService = m_service.get();
    rootElement_->reachabilityChanged(networkReachable());
    // With a null client the signed-out flag is left as it is and no signal is connected.
    if (m_client) {
        rootElement_->setSignedOut(m_client->isSignedOut());
        // The account is the context object, so the connection ends with it; each signedOut
        // disables the row and redraws it.
        connect(m_client.get(), &DropboxClient::signedOut, this, [this] {
            const auto rootElement = root();
            rootElement->setSignedOut(true);
            rootElement->notifyChanged();
        });
    }
    NotificationCenter::defaultCenter()->observe(
        Notifications::reachability(), this,
        [this](const QVariant &) { root()->reachabilityChanged(networkReachable()); });
}

DropboxAccount::~DropboxAccount()
{
    // The service's requests go before the client that carries them.
    m_service.reset();
}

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
    // The static cast relies on rootElement being the DropboxAccountElement built in the
    // constructor.
    return std::static_pointer_cast<DropboxAccountElement>(rootElement);
}

void DropboxAccount::didCreate()
{
    // shared_from_this() needs an existing owning shared pointer, so this cannot run from the
    // constructor.
    m_service->setAccount(shared_from_this());
}

void DropboxAccount::signedIn()
{
    const auto rootElement_ = root();
    rootElement_->setSignedOut(false);
    rootElement_->refreshExpanded();
    rootElement_->notifyChanged();
}

void DropboxAccount::setFileServiceDelegate(FileServiceDelegate *delegate)
{
    m_service->setFileServiceDelegate(delegate);
}

void DropboxAccount::setTransferDelegate(TransferDelegate *delegate)
{
    m_service->setTransferDelegate(delegate);
}

void DropboxAccount::visibilityChanged(AppVisibility to, AppVisibility)
{
    // Coming to the front brings the open folders up to date, unless a search is showing.
    if (to == AppVisibility::front)
        m_service->refreshExpandedFolders();
}

void DropboxAccount::removeElements(const FileElementList &elements, bool, int confirmationStyle)
{
    // The permanently flag is dropped; the service's second argument is true only for style 0, so
    // trashElements, which passes style 2, always sends false.
    m_service->remove(elements, confirmationStyle == 0);
}

void DropboxAccount::trashElements(const FileElementList &elements)
{
    removeElements(elements, false, 2);
}

void DropboxAccount::sortChanged()
{
    const auto rootElement_ = root();
    // The current sort is passed to the root row, which reorders its children before the redraw.
    rootElement_->sortChildren(sort);
    rootElement_->notifyChanged();
}
