/*
 * Creates, restores and removes Dropbox accounts for the AccountService. restore() loads a stored
 * grant from the keychain by the account's altId, builds an OAuth authorizer and client from it,
 * and confirms the account with users/get_current_account before answering the completion. New
 * accounts come through the lazily built DropboxAuth: its callbacks insert a placeholder row and
 * then replace it (added) or remove it (failed). forget() decides which stored grants to delete,
 * with m_knownIds collecting the grant ids seen this run so that removing the last account can
 * clear them all.
 */
#include "dropboxfactory.h"

#include "accounts/accountservice.h"
#include "accounts/uninitializedaccount.h"
#include "dropboxaccount.h"
#include "dropboxauth.h"
#include "dropboxclient.h"
#include "dropboxoauthauthorizer.h"
#include "model/dialogs.h"
#include "system/applog.h"
#include "system/urlrequests.h"

// dropboxSettings starts at the defaults; tests may replace it before the first auth() or
// restore().
DropboxFactory::DropboxFactory(AccountService *service, QNetworkAccessManager *network, Keychain *keychain,
                               QObject *parent)
    : QObject(parent)
    , dropboxSettings([] { return DropboxSettings::fromDefaults(); })
    , m_service(service)
    , m_network(network)
    , m_store(keychain)
    , m_keychain(keychain)
{
    // Returns DropboxAuth::handleRedirect's answer, so the sign-in is created on the first
    // redirect if nothing created it earlier.
    UrlRequests::addHandler(this, [this](const QUrl &url) { return auth()->handleRedirect(url); });
}

DropboxFactory::~DropboxFactory() = default;

DropboxAuth *DropboxFactory::auth()
{
    // Built once and parented to the factory, so later calls and the URL handler share the same
    // sign-in state.
    if (m_auth)
        return m_auth;
    m_auth = new DropboxAuth(m_network.data(), m_keychain, this);
    // Reads dropboxSettings at call time, so a replacement set after auth() still applies; an
    // empty function falls back to the defaults.
    m_auth->dropboxSettings = [this] {
        return dropboxSettings ? dropboxSettings() : DropboxSettings::fromDefaults();
    };
    // A validated grant first shows as a placeholder row, which added() later replaces by uuid.
    m_auth->authValidated = [this](const std::shared_ptr<UninitializedAccount> &placeholder) {
        if (m_service)
            m_service->insertNewAccount(placeholder);
    };
    m_auth->authCompletion = [this](const std::shared_ptr<DropboxAccount> &account) { added(account); };
    m_auth->authFailed = [this](const QUuid &uuid, const QString &reason) { failed(uuid, reason); };
    return m_auth;
}

void DropboxFactory::added(const std::shared_ptr<DropboxAccount> &account)
{
    // Recorded before any early return, so m_knownIds also holds grants of rows that were removed
    // meanwhile.
    if (account->altId)
        m_knownIds.insert(*account->altId);
    if (!m_service)
        return;
    if (!m_service->accountsById.contains(account->uuid)) {
        // The user removed the "Loading..." row before the sign-in finished: the grant goes too,
        // unless another row of the same Dropbox user still needs it.
        const bool shared = std::any_of(m_service->accounts.cbegin(), m_service->accounts.cend(),
                                        [&](const AccountPtr &a) { return a->altId == account->altId; });
        // altId is compared as an optional. When account->altId is empty, nothing is removed
        // whatever the comparison gives.
        if (!shared && account->altId)
            m_store.remove(*account->altId);
        return;
    }
    // Replaces the placeholder row with the built account and saves the list.
    m_service->addOrReplaceAndSave(account);
}

void DropboxFactory::failed(const QUuid &uuid, const QString &reason)
{
    if (m_service) {
        // Only a placeholder still in its loading phase is removed; a row that already became a
        // real account, or is gone, is left alone.
        const AccountPtr current = m_service->accountsById.value(uuid);
        const auto *placeholder = dynamic_cast<const UninitializedAccount *>(current.get());
        if (placeholder && placeholder->phase == AccountLoadingPhase::loading)
            m_service->remove(uuid);
    }
    // The alert is shown whether or not a placeholder existed.
    if (Dialogs *dialogs = Dialogs::instance())
        dialogs->alert(QStringLiteral("Unable to add the Dropbox account"), reason, QStringLiteral("OK"));
}

void DropboxFactory::restore(const AccountConfig &config, Completion completion)
{
    // Without an altId there is no key to load the grant from, so the restore fails at once.
    if (!config.altId || config.altId->isEmpty()) {
        completion({Outcome::failed, nullptr});
        return;
    }
    const QString altId = *config.altId;
    // The keychain load answers later; the QPointer lets the callback notice a destroyed factory
    // and still answer the completion.
    QPointer<DropboxFactory> self(this);
    m_store.load(
        altId,
        [self, config, altId, completion = std::move(completion)](
            const std::optional<DropboxGrant> &grant, Keychain::Status status, const QString &error) {
            // A missing grant or a destroyed factory fails the restore. A notFound status is not
            // logged; other keychain errors are.
            if (!self || !grant) {
                if (self && status != Keychain::Status::notFound)
                    AppLog::log(QStringLiteral("Dropbox keychain error:\n") + error);
                completion({Outcome::failed, nullptr});
                return;
            }
            // Recorded before the account request, so forget() can delete this grant even if the
            // request below fails.
            self->m_knownIds.insert(altId);
            const DropboxAuthSettings settings = DropboxAuthSettings::fromDefaults();
            const DropboxSettings dropbox = self->dropboxSettings();
            auto authorizer = std::make_shared<DropboxOAuthAuthorizer>(
                self->m_network.data(), dropbox.tokenUrl, settings.appKey, grant->refreshToken,
                grant->accessToken);
            // Ties the authorizer's token refreshes to the stored grant under this altId.
            self->m_store.persistRefreshes(altId, authorizer.get());
            auto client = std::make_shared<DropboxClient>(self->m_network.data(), authorizer, dropbox);
            // The lambda captures client, which keeps it alive until the answer arrives. A success
            // without an e-mail address still fails the restore.
            client->rpc(
                QStringLiteral("users/get_current_account"),
                [config, client, completion](const QJsonObject &result, const DropboxError &error) {
                    const QString email = result.value(QLatin1String("email")).toString();
                    if (error || email.isEmpty()) {
                        AppLog::log(QStringLiteral("Dropbox account request failed:\n")
                                    + (error ? error.description() : QStringLiteral("no e-mail address")));
                        completion({Outcome::failed, nullptr});
                        return;
                    }
                    // The client built here goes into the account, so later calls reuse this
                    // authorizer.
                    completion({Outcome::built, Account::create<DropboxAccount>(config, email, client)});
                });
        });
}

void DropboxFactory::forget(const AccountConfig &config, const AccountPtr &account)
{
    // Without the service there is no list to check for sharing, so only this config's grant is
    // removed.
    if (!m_service) {
        if (config.altId)
            m_store.remove(*config.altId);
        return;
    }
    QSet<QString> ids;
    bool otherDropbox = false;
    bool altIdShared = false;
    // One pass finds whether any other DropboxAccount remains and whether another row uses the
    // same altId; the row being forgotten is skipped by pointer or uuid.
    for (const AccountPtr &other : std::as_const(m_service->accounts)) {
        if (other == account || other->uuid == config.uuid)
            continue;
        if (dynamic_cast<const DropboxAccount *>(other.get()))
            otherDropbox = true;
        if (config.altId && other->altId == config.altId)
            altIdShared = true;
    }
    // When another Dropbox account remains and shares this altId, neither branch runs, ids stays
    // empty and no grant is removed.
    if (!otherDropbox) {
        // The last Dropbox account: sign out of every Dropbox user this program holds a grant of,
        // also those of rows that failed to restore.
        ids = m_knownIds;
        // Also takes altIds of dropbox-brand rows that are not DropboxAccount objects, such as
        // placeholders.
        for (const AccountPtr &other : std::as_const(m_service->accounts)) {
            if (other->brand == Brand::dropbox && other->altId)
                ids.insert(*other->altId);
        }
        if (config.altId)
            ids.insert(*config.altId);
        // Cleared because every known grant is about to be removed.
        m_knownIds.clear();
    } else if (config.altId && !altIdShared) {
        // No other row uses this Dropbox user's grant.
        ids.insert(*config.altId);
        m_knownIds.remove(*config.altId);
    }
    // A keychain that refuses the deletion does not keep the account in the list.
    for (const QString &id : std::as_const(ids))
        m_store.remove(id);
}

void DropboxFactory::signIn()
{
    auth()->signIn();
}

DropboxFactory *registerDropboxFactory(AccountService &service, QNetworkAccessManager &network,
                                       Keychain &keychain)
{
    // The service owns the factory through the shared_ptr; the returned raw pointer stays valid
    // only as long as the service keeps it.
    auto factory = std::make_shared<DropboxFactory>(&service, &network, &keychain);
    DropboxFactory *raw = factory.get();
    service.setFactory(Brand::dropbox, std::move(factory));
    return raw;
}
