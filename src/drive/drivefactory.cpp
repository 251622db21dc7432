/*
 * Creates Drive accounts and keeps their sign-in state in step with the account service. The
 * constructor routes URL redirects to a GoogleDriveAuth that auth() creates on first use. That
 * object's callbacks lead to added(), failed() and the reauthorized lambda. restore() loads the
 * keychain grant asynchronously and builds an authorizer and DriveClient from it. Two uuid sets
 * carry state between calls: m_missingItems (filled by restore, read by needsSignIn) and
 * m_signingInAgain (filled by signInAgain, read by failed and cleared on success or forget).
 */
#include "drivefactory.h"

#include "accounts/accountservice.h"
#include "driveclient.h"
#include "driveoauthauthorizer.h"
#include "googledriveaccount.h"
#include "googledriveauth.h"
#include "model/dialogs.h"
#include "system/applog.h"
#include "system/urlrequests.h"

DriveFactory::DriveFactory(AccountService *service, QNetworkAccessManager *network, Keychain *keychain,
                           QObject *parent)
    : QObject(parent)
    , driveSettings([] { return DriveSettings::fromDefaults(); })
    , m_service(service)
    , m_network(network)
    , m_store(keychain)
    , m_keychain(keychain)
{
    // Calls auth(), so the first redirect creates the sign-in object if it does not exist yet.
    UrlRequests::addHandler(this, [this](const QUrl &url) { return auth()->handleRedirect(url); });
}

DriveFactory::~DriveFactory() = default;

GoogleDriveAuth *DriveFactory::auth()
{
    if (m_auth)
        return m_auth;
    // Created once and parented to the factory, which destroys it.
    m_auth = new GoogleDriveAuth(m_network.data(), m_keychain, this);
    m_auth->driveSettings = [this] {
        // Falls back to defaults if a caller has cleared driveSettings.
        return driveSettings ? driveSettings() : DriveSettings::fromDefaults();
    };
    m_auth->authValidated = [this](const std::shared_ptr<UninitializedAccount> &placeholder) {
        // Shows the new account's placeholder row as soon as the grant is validated, before the
        // account is built.
        if (m_service)
            m_service->insertNewAccount(placeholder);
    };
    m_auth->authCompletion = [this](const std::shared_ptr<GoogleDriveAccount> &account) { added(account); };
    m_auth->authFailed = [this](const QUuid &uuid, const QString &reason) { failed(uuid, reason); };
    m_auth->reauthorized = [this](const AccountConfig &config, const QString &email,
                                  const std::shared_ptr<DriveOAuthAuthorizer> &authorizer) {
        // A successful sign-in ends both the sign-in-again state and the missing-item state for
        // this uuid.
        m_signingInAgain.remove(config.uuid);
        m_missingItems.remove(config.uuid);
        const AccountPtr current = m_service ? m_service->accountsById.value(config.uuid) : nullptr;
        if (!current) {
            // Removed while the browser was open: nothing may stay behind in the keychain.
            m_store.remove(config.uuid);
            return;
        }
        auto *drive = dynamic_cast<GoogleDriveAccount *>(current.get());
        // Only an existing Drive account with the same email and a client keeps its tree.
        // setAuthorizer() gives it the new grant and clears the signed-out state.
        if (drive && drive->name == email && drive->client()) {
            // The same Google account: the tree stays as it is and works again.
            drive->client()->setAuthorizer(authorizer);
            drive->signedIn();
            return;
        }
        // A different Google account, or a placeholder left by a failed restore, gets a fresh
        // client and an account replacing the current one under the same config.
        auto client = std::make_shared<DriveClient>(m_network.data(), authorizer, driveSettings());
        m_service->addOrReplaceAndSave(Account::create<GoogleDriveAccount>(current->config(), email, client));
    };
    return m_auth;
}

void DriveFactory::added(const std::shared_ptr<GoogleDriveAccount> &account)
{
    if (!m_service)
        return;
    if (!m_service->accountsById.contains(account->uuid)) {
        // The user removed the "Loading..." row before the sign-in finished.
        m_store.remove(account->uuid);
        return;
    }
    m_service->addOrReplaceAndSave(account);
}

void DriveFactory::failed(const QUuid &uuid, const QString &reason)
{
    // The return value of remove() tells whether this was a sign-in again, which decides both the
    // placeholder's removal and the alert's title.
    const bool again = m_signingInAgain.remove(uuid);
    if (m_service) {
        const AccountPtr current = m_service->accountsById.value(uuid);
        const auto *placeholder = dynamic_cast<const UninitializedAccount *>(current.get());
        // The new account's "Loading..." row goes; an account signing in again stays as it was.
        if (!again && placeholder && placeholder->phase == AccountLoadingPhase::loading)
            m_service->remove(uuid);
    }
    if (Dialogs *dialogs = Dialogs::instance())
        dialogs->alert(again ? QStringLiteral("Unable to sign in to Google Drive")
                             : QStringLiteral("Unable to add the Google Drive account"),
                       reason, QStringLiteral("OK"));
}

void DriveFactory::restore(const AccountConfig &config, Completion completion)
{
    // The keychain answers later; the guarded pointer lets the callback see that the factory is
    // gone and report failure instead.
    QPointer<DriveFactory> self(this);
    m_store.load(
        config.uuid,
        [self, config, completion = std::move(completion)](const std::optional<DriveGrant> &grant,
                                                           Keychain::Status status, const QString &error) {
            if (!self) {
                completion({Outcome::failed, nullptr});
                return;
            }
            if (!grant) {
                // Only a missing item is remembered, so needsSignIn() offers a sign-in; other
                // keychain errors are logged and the account just fails to restore.
                if (status == Keychain::Status::notFound)
                    self->m_missingItems.insert(config.uuid);
                else
                    AppLog::log(QStringLiteral("Google Drive keychain error:\n") + error);
                completion({Outcome::failed, nullptr});
                return;
            }
            self->m_missingItems.remove(config.uuid);
            const GoogleAuthSettings settings = GoogleAuthSettings::fromDefaults();
            const DriveSettings drive = self->driveSettings();
            auto authorizer = std::make_shared<DriveOAuthAuthorizer>(self->m_network.data(), drive.tokenUrl,
                                                                     settings.clientId, settings.clientSecret,
                                                                     grant->refreshToken, grant->accessToken);
            self->m_store.persistRefreshes(config.uuid, authorizer.get(), grant->email);
            auto client = std::make_shared<DriveClient>(self->m_network.data(), authorizer, drive);
            completion({Outcome::built, Account::create<GoogleDriveAccount>(config, grant->email, client)});
        });
}

void DriveFactory::forget(const AccountConfig &config, const AccountPtr &account)
{
    m_missingItems.remove(config.uuid);
    m_signingInAgain.remove(config.uuid);
    // A keychain that refuses the deletion does not keep the account in the list.
    m_store.remove(config.uuid);
    // Drops the grant held by the account's client.
    if (auto *drive = dynamic_cast<GoogleDriveAccount *>(account.get()); drive && drive->client())
        drive->client()->setAuthorizer(nullptr);
}

void DriveFactory::signIn()
{
    auth()->signIn();
}

bool DriveFactory::needsSignIn(const AccountPtr &account) const
{
    // Accounts of other brands are never this factory's to sign in.
    if (!account || account->brand != Brand::googleDrive)
        return false;
    if (const auto *drive = dynamic_cast<const GoogleDriveAccount *>(account.get()))
        return drive->client() && drive->client()->isSignedOut();
    // A placeholder qualifies only when its restore failed for a missing keychain item, not for
    // other keychain errors.
    return isFailedPlaceholder(account) && m_missingItems.contains(account->uuid);
}

void DriveFactory::signInAgain(const AccountPtr &account)
{
    if (!account)
        return;
    AccountConfig config = account->config();
    // For a placeholder, the config comes from storedConfig rather than from the placeholder
    // itself.
    if (const auto *placeholder = dynamic_cast<const UninitializedAccount *>(account.get()))
        config = placeholder->storedConfig;
    // Marked first, so a failure keeps the account and uses the sign-in-again alert.
    m_signingInAgain.insert(config.uuid);
    auth()->signIn(config);
}

DriveFactory *registerDriveFactory(AccountService &service, QNetworkAccessManager &network,
                                   Keychain &keychain)
{
    // The service takes ownership; the returned raw pointer stays valid only while the service
    // holds the factory.
    auto factory = std::make_shared<DriveFactory>(&service, &network, &keychain);
    DriveFactory *raw = factory.get();
    service.setFactory(Brand::googleDrive, std::move(factory));
    return raw;
}
