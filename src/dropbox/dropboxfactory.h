#pragma once

#include "accounts/accountfactory.h"
#include "dropboxsettings.h"
#include "dropboxtokenstore.h"

#include <QObject>
#include <QPointer>
#include <QSet>

class AccountService;
class DropboxAccount;
class DropboxAuth;
class Keychain;
class QNetworkAccessManager;

// Builds Dropbox accounts from the grant stored under their Dropbox account id (altId), adds new
// ones through the Dropbox sign-in, and deletes the stored grants when the user removes the last
// Dropbox account. Takes the db-<key> sign-in redirects among the program's URL requests. Main
// thread only.
class DropboxFactory : public QObject, public AccountFactory
{
    Q_OBJECT
public:
    // `network` and `keychain` outlive the factory.
    DropboxFactory(AccountService *service, QNetworkAccessManager *network, Keychain *keychain,
                   QObject *parent = nullptr);
    ~DropboxFactory() override;

    // Reads the grant of config.altId and asks the service for the current account: built with
    // its e-mail address as the name; failed without an altId, a grant or an answer.
    void restore(const AccountConfig &config, Completion completion) override;
    bool restoresAsynchronously() const override { return true; }
    void forget(const AccountConfig &config, const AccountPtr &account) override;

    void signIn() override;

    // The sign-in, created on first use.
    DropboxAuth *auth();
    // Settings of the clients it builds; tests point them at a local server.
    std::function<DropboxSettings()> dropboxSettings;

private:
    void added(const std::shared_ptr<DropboxAccount> &account);
    void failed(const QUuid &uuid, const QString &reason);

    QPointer<AccountService> m_service;
    QPointer<QNetworkAccessManager> m_network;
    DropboxTokenStore m_store;
    Keychain *m_keychain;
    DropboxAuth *m_auth = nullptr;
    // Every Dropbox account id whose grant this run restored or stored.
    QSet<QString> m_knownIds;
};

// Installs the Dropbox factory (brand dropbox) in the registry.
DropboxFactory *registerDropboxFactory(AccountService &service, QNetworkAccessManager &network,
                                       Keychain &keychain);
