#pragma once

#include "accounts/accountfactory.h"
#include "drivesettings.h"
#include "drivetokenstore.h"

#include <QObject>
#include <QPointer>
#include <QSet>

class AccountService;
class GoogleDriveAuth;
class Keychain;
class QNetworkAccessManager;

// Builds Google Drive accounts from their keychain items, adds new ones through the Google sign-in
// and signs existing ones in again; deletes the item when the user removes an account. Takes the
// custom-scheme sign-in redirects among the program's URL requests. Main thread only.
class DriveFactory : public QObject, public AccountFactory
{
    Q_OBJECT
public:
    // `network` and `keychain` outlive the factory.
    DriveFactory(AccountService *service, QNetworkAccessManager *network, Keychain *keychain,
                 QObject *parent = nullptr);
    ~DriveFactory() override;

    // Reads the keychain item: built with a client over the shared network manager; failed when the
    // item is missing or cannot be read.
    void restore(const AccountConfig &config, Completion completion) override;
    bool restoresAsynchronously() const override { return true; }
    void forget(const AccountConfig &config, const AccountPtr &account) override;

    void signIn() override;
    // A Drive account whose grant was refused, or whose keychain item is gone.
    bool needsSignIn(const AccountPtr &account) const override;
    void signInAgain(const AccountPtr &account) override;

    // The sign-in, created on first use.
    GoogleDriveAuth *auth();
    // Settings of the clients it builds; tests point them at a local server.
    std::function<DriveSettings()> driveSettings;

private:
    void added(const std::shared_ptr<class GoogleDriveAccount> &account);
    void failed(const QUuid &uuid, const QString &reason);

    QPointer<AccountService> m_service;
    QPointer<QNetworkAccessManager> m_network;
    DriveTokenStore m_store;
    Keychain *m_keychain;
    GoogleDriveAuth *m_auth = nullptr;
    // Accounts whose restore found no keychain item: only a new sign-in brings them back.
    QSet<QUuid> m_missingItems;
    QSet<QUuid> m_signingInAgain;
};

// Installs the Drive factory (brand googleDrive) in the registry.
DriveFactory *registerDriveFactory(AccountService &service, QNetworkAccessManager &network,
                                   Keychain &keychain);
