/*
 * Keeps the ordered list of accounts and an index by UUID, restores them from the stored JSON list
 * through one factory per brand, and writes the list back after changes. When a restore fails, the
 * account becomes an error placeholder. Placeholders are retried after a delay from Defaults and
 * whenever the network becomes reachable, and a failed retry from those paths schedules one
 * further attempt. The notification center gets accountAdded for each addition or replacement,
 * accountRemoved after a removal and accountsLoaded once loading ends. The service also shows the
 * Google Drive sunset dialog and decides when a row offers "Retry Login".
 */
#include "accountservice.h"

#include "model/dialogs.h"
#include "model/notificationcenter.h"
#include "settings/defaults.h"
#include "system/network.h"
#include "system/productsite.h"

#include <QDesktopServices>
#include <QPointer>
#include <QTimer>

namespace {
// A QPointer, so shared() builds a fresh instance when the installed one has been deleted.
QPointer<AccountService> s_shared;

QVariant accountVariant(const AccountPtr &account)
{
    return QVariant::fromValue(account);
}
} // namespace

bool isFailedPlaceholder(const AccountPtr &account)
{
    const auto *placeholder = dynamic_cast<const UninitializedAccount *>(account.get());
    return placeholder && placeholder->phase == AccountLoadingPhase::error;
}

AccountService::AccountService(QObject *parent)
    : QObject(parent)
    , openUrl([](const QUrl &url) { return QDesktopServices::openUrl(url); })
{
    // Each reachability change retries every failed placeholder, but only while the network
    // reports reachable.
    NotificationCenter::defaultCenter()->observe(Notifications::reachability(), this,
                                                 [this](const QVariant &) {
                                                     if (networkReachable())
                                                         retryFailedAccounts();
                                                 });
}

AccountService::~AccountService() = default;

AccountService *AccountService::shared()
{
    if (!s_shared)
        s_shared = new AccountService(); // lives for the rest of the process
    return s_shared;
}

void AccountService::setShared(AccountService *service)
{
    // Replaces the instance without deleting the previous one; passing null makes the next
    // shared() create a new one.
    s_shared = service;
}

void AccountService::setFactory(Brand brand, std::shared_ptr<AccountFactory> factory)
{
    m_factories[brand] = std::move(factory);
}

AccountFactory *AccountService::factory(Brand brand) const
{
    const auto it = m_factories.find(brand);
    return it == m_factories.end() ? nullptr : it->second.get();
}

// Hands `done` a built account, or null when the factory skipped the record. It gets an error
// placeholder when no factory exists for the brand, the factory failed, or the factory reported
// built without an account.
void AccountService::restore(const AccountConfig &config, std::function<void(const AccountPtr &)> done)
{
    AccountFactory *f = factory(config.brand);
    if (!f) {
        done(UninitializedAccount::make(config, AccountLoadingPhase::error));
        return;
    }
    // Asynchronous factories get a loading placeholder at once under the same UUID, and the result
    // takes its place when the caller adds it by UUID.
    if (f->restoresAsynchronously())
        addOrReplace(UninitializedAccount::make(config, AccountLoadingPhase::loading));
    f->restore(config, [config, done = std::move(done)](const AccountFactory::Result &result) {
        switch (result.outcome) {
        case AccountFactory::Outcome::built:
            if (result.account) {
                done(result.account);
                return;
            }
            break;
        case AccountFactory::Outcome::skipped:
            done(nullptr);
            return;
        case AccountFactory::Outcome::failed:
            break;
        }
        done(UninitializedAccount::make(config, AccountLoadingPhase::error));
    });
}

void AccountService::loadAccounts(std::function<void()> completion)
{
    defaultsRead = true;
    const QVariant stored = settingsStore().value(authStorage.accountDefaultsKey);
    // Accepts the stored value as bytes or as a string; save() writes a string.
    const QByteArray bytes =
        stored.typeId() == QMetaType::QByteArray ? stored.toByteArray() : stored.toString().toUtf8();
    const std::optional<QList<AccountDefault>> records = AccountDefault::decodeList(bytes);

    // Clears the initializing flag, runs the caller's completion, then posts accountsLoaded. It
    // runs right away for a missing, unreadable or empty list, otherwise when the last record is
    // counted.
    const auto finish = [this, completion] {
        accountsInitializing = false;
        if (completion)
            completion();
        NotificationCenter::defaultCenter()->post(Notifications::accountsLoaded());
    };
    if (!records || records->isEmpty()) {
        finish();
        return;
    }

    accountsInitializing = true;
    struct Progress
    {
        qsizetype processed = 0;
        qsizetype total = 0;
    };
    // Shared because restore completions may arrive after loadAccounts returns; with 3 records,
    // finish runs on the third countProcessed call whatever their order.
    auto progress = std::make_shared<Progress>();
    progress->total = records->size();
    const auto countProcessed = [progress, finish] {
        if (++progress->processed == progress->total)
            finish();
    };

    for (const AccountDefault &record : *records) {
        const QUuid uuid = QUuid::fromString(record.uuid);
        const auto brand = brandFromInt(record.type);
        const auto sort = sortFromInt(record.sort);
        // A record with an unparseable UUID, brand or sort is skipped but still counted, so
        // loading can finish.
        if (uuid.isNull() || !brand || !sort) {
            countProcessed();
            continue;
        }
        // An account already known by UUID is re-added as it is and keeps its row, instead of
        // being restored again.
        if (const AccountPtr existing = accountsById.value(uuid)) {
            addOrReplace(existing);
            countProcessed();
            continue;
        }
        // OneDrive records are counted but never restored or added, so a later save() leaves them
        // out of the stored list.
        if (*brand == Brand::oneDrive) {
            countProcessed();
            continue;
        }
        const AccountConfig config {uuid, *brand, *sort, record.open, record.altId};
        restore(config, [this, countProcessed](const AccountPtr &account) {
            if (account)
                addOrReplace(account);
            countProcessed();
        });
    }
}

void AccountService::loadAccountsAndScheduleRetries(std::function<void()> completion)
{
    loadAccounts([this, completion = std::move(completion)] {
        if (completion)
            completion();
        // The retry pass runs only when a failed placeholder remains; the delay is counted in
        // seconds, so a setting of 5 waits 5000 ms.
        const bool anyFailed = std::any_of(accounts.cbegin(), accounts.cend(), isFailedPlaceholder);
        if (!anyFailed)
            return;
        QTimer::singleShot(Defaults::accountRetryDelay() * 1000, this, [this] {
            // Iterates a copy because retry can replace entries of `accounts` through addOrReplace
            // during the loop.
            const QList<AccountPtr> current = accounts;
            for (const AccountPtr &account : current) {
                if (isFailedPlaceholder(account))
                    retry(std::static_pointer_cast<UninitializedAccount>(account), reschedulingCompletion());
            }
        });
    });
}

std::function<void(const AccountPtr &)> AccountService::reschedulingCompletion()
{
    QPointer<AccountService> self(this);
    return [self](const AccountPtr &result) {
        // Does nothing when the service is gone or the retry produced a real account.
        if (!self || !isFailedPlaceholder(result))
            return;
        auto placeholder = std::static_pointer_cast<UninitializedAccount>(result);
        // The second retry passes no completion, so if it fails again this path does not
        // reschedule it.
        QTimer::singleShot(Defaults::accountRetryDelay() * 1000, self, [self, uuid = placeholder->uuid] {
            // Retry whatever stands under this UUID now, if it is still a failed placeholder.
            const AccountPtr current = self->accountsById.value(uuid);
            if (isFailedPlaceholder(current))
                self->retry(std::static_pointer_cast<UninitializedAccount>(current));
        });
    };
}

void AccountService::addOrReplace(const AccountPtr &account)
{
    // Replacing keeps the account's row position, and a new UUID is appended at the end.
    const qsizetype index = indexOf(account->uuid);
    if (index >= 0)
        accounts[index] = account;
    else
        accounts.append(account);
    // A failed placeholder's root is emptied of children.
    if (isFailedPlaceholder(account))
        account->rootElement->children.setElements({});
    accountsById.insert(account->uuid, account);
    NotificationCenter::defaultCenter()->post(Notifications::accountAdded(), accountVariant(account));
}

void AccountService::insertAtTop(const AccountPtr &account)
{
    // Unlike addOrReplace, this does not look for an existing row with the same UUID.
    accounts.insert(0, account);
    accountsById.insert(account->uuid, account);
    NotificationCenter::defaultCenter()->post(Notifications::accountAdded(), accountVariant(account));
}

void AccountService::insertNewAccount(const AccountPtr &account)
{
    insertAtTop(account);
    if (m_showWindow)
        m_showWindow();
}

void AccountService::addOrReplaceAndSave(const AccountPtr &account)
{
    addOrReplace(account);
    save();
}

void AccountService::insertAtTopAndSave(const AccountPtr &account)
{
    insertAtTop(account);
    save();
}

void AccountService::save()
{
    // Writes one record per row in the current row order, stores the list as compact JSON text and
    // syncs the store at once.
    QList<AccountDefault> records;
    records.reserve(accounts.size());
    for (const AccountPtr &account : std::as_const(accounts)) {
        AccountDefault record;
        record.uuid = uuidKeyString(account->uuid);
        record.type = int(account->brand);
        record.sort = int(account->sort);
        record.open = account->open;
        record.altId = account->altId;
        records.append(record);
    }
    settingsStore().setValue(authStorage.accountDefaultsKey,
                             QString::fromUtf8(AccountDefault::encodeList(records)));
    settingsStore().sync();
}

void AccountService::remove(const QUuid &uuid)
{
    // The UUID leaves the index first, then the list, and the factory hears of it through
    // removed(). The list is saved and accountRemoved is posted even when the UUID was not listed.
    accountsById.remove(uuid);
    const qsizetype index = indexOf(uuid);
    if (index >= 0) {
        const AccountPtr account = accounts.takeAt(index);
        if (AccountFactory *f = factory(account->brand))
            f->removed(account);
    }
    save();
    NotificationCenter::defaultCenter()->post(Notifications::accountRemoved());
}

void AccountService::removeAccount(const AccountPtr &account)
{
    AccountConfig config = account->config();
    // For a placeholder, forget() receives the config as it was stored.
    if (const auto *placeholder = dynamic_cast<const UninitializedAccount *>(account.get()))
        config = placeholder->storedConfig;
    if (AccountFactory *f = factory(config.brand))
        f->forget(config, account);
    remove(account->uuid);
}

void AccountService::moveAccount(qsizetype index, bool up)
{
    const qsizetype target = up ? index - 1 : index + 1;
    // A move past either end is ignored; with 3 rows, moving index 2 down targets 3 and returns
    // without saving.
    if (index < 0 || index >= accounts.size() || target < 0 || target >= accounts.size())
        return;
    const AccountPtr account = accounts.takeAt(index);
    accounts.insert(target, account);
    save();
}

void AccountService::retry(const std::shared_ptr<UninitializedAccount> &account,
                           std::function<void(const AccountPtr &)> completion)
{
    restore(account->storedConfig, [this, completion = std::move(completion)](const AccountPtr &result) {
        // A skipped restore leaves the placeholder in place and never calls `completion`.
        if (!result)
            return;
        addOrReplace(result);
        if (completion)
            completion(result);
    });
}

void AccountService::retryFailedAccounts()
{
    const QList<AccountPtr> current = accounts;
    for (const AccountPtr &account : current) {
        if (isFailedPlaceholder(account))
            retry(std::static_pointer_cast<UninitializedAccount>(account), reschedulingCompletion());
    }
}

void AccountService::startDriveSignIn()
{
    const auto signIn = [this] {
        if (AccountFactory *f = factory(Brand::googleDrive))
            f->signIn();
    };
    Dialogs *dialogs = Dialogs::instance();
    // Without a dialog service the sign-in starts directly. Otherwise the sunset notice comes
    // first; "Go to" opens the site only when its URL is valid, and in every other case the
    // sign-in starts.
    if (!dialogs) {
        signIn();
        return;
    }
    const QString host = productSiteHost();
    dialogs->twoButtonDialog(QStringLiteral("Google Drive integration in Perchly is being sunset"),
                             QStringLiteral("See ") + host + QStringLiteral(" for more details"),
                             QStringLiteral("Go to ") + host, QStringLiteral("Continue"),
                             [this, signIn](int response) {
                                 const QUrl site = productSiteUrl();
                                 if (response == AlertResponse::first && site.isValid() && openUrl)
                                     openUrl(site);
                                 else
                                     signIn();
                                 Defaults::sunsetGoogleDriveShown().setEnabled(true);
                             });
}

void AccountService::showDriveNoticeOnce()
{
    // Skipped once the flag is set. It is also skipped when no Google Drive account or dialog
    // service exists, and then the flag stays unset, so the notice can appear later.
    if (Defaults::sunsetGoogleDriveShown().enabled())
        return;
    const bool anyDrive = std::any_of(accounts.cbegin(), accounts.cend(),
                                      [](const AccountPtr &a) { return a->brand == Brand::googleDrive; });
    Dialogs *dialogs = Dialogs::instance();
    if (!anyDrive || !dialogs)
        return;
    const QString host = productSiteHost();
    dialogs->twoButtonDialog(QStringLiteral("Google Drive integration in Perchly is being sunset"),
                             QStringLiteral("See ") + host + QStringLiteral(" for more details"),
                             QStringLiteral("Go to ") + host, QStringLiteral("Dismiss"),
                             [this](int response) {
                                 const QUrl site = productSiteUrl();
                                 if (response == AlertResponse::first && site.isValid() && openUrl)
                                     openUrl(site);
                                 Defaults::sunsetGoogleDriveShown().setEnabled(true);
                             });
}

bool AccountService::offersRetryLogin(const AccountPtr &account) const
{
    // macOS accounts never offer it and failed placeholders always do; any other account asks its
    // brand's factory.
    if (!account || account->brand == Brand::macOS)
        return false;
    if (isFailedPlaceholder(account))
        return true;
    const AccountFactory *f = factory(account->brand);
    return f && f->needsSignIn(account);
}

void AccountService::retryLogin(const AccountPtr &account)
{
    if (!account)
        return;
    // When the factory asks for a new sign-in, that wins over a plain retry of a failed
    // placeholder.
    if (AccountFactory *f = factory(account->brand); f && f->needsSignIn(account)) {
        f->signInAgain(account);
        return;
    }
    if (isFailedPlaceholder(account))
        retry(std::static_pointer_cast<UninitializedAccount>(account));
}

bool AccountService::hasSingleCloudAccount() const
{
    // True only for exactly one built Google Drive or Dropbox account; a placeholder of those
    // brands does not count.
    if (accounts.size() != 1)
        return false;
    const AccountPtr &account = accounts.first();
    if (dynamic_cast<const UninitializedAccount *>(account.get()))
        return false;
    return account->brand == Brand::googleDrive || account->brand == Brand::dropbox;
}

qsizetype AccountService::indexOf(const QUuid &uuid) const
{
    // Linear scan over the rows, returning -1 when the UUID is absent.
    for (qsizetype i = 0; i < accounts.size(); ++i) {
        if (accounts.at(i)->uuid == uuid)
            return i;
    }
    return -1;
}
