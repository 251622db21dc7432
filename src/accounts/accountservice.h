#pragma once

#include "account.h"
#include "accountdefault.h"
#include "accountfactory.h"
#include "uninitializedaccount.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QUrl>
#include <QUuid>

#include <functional>
#include <map>
#include <memory>

// The registry of the accounts the browser shows, in display order. Restores the stored list,
// adds, replaces, removes and reorders accounts, saves after every change and retries accounts
// that failed to start. One per process (shared()), main thread only.
//
// Notifications on the default centre: "accountsLoaded" (no object), "accountAdded" (the
// account, as an AccountPtr), "accountRemoved" (no object).
class AccountService : public QObject
{
    Q_OBJECT
public:
    explicit AccountService(QObject *parent = nullptr);
    ~AccountService() override;

    // The process-wide registry, created on first use. Tests may install their own.
    static AccountService *shared();
    static void setShared(AccountService *service);

    const AccountStorage authStorage;
    bool defaultsRead = false;
    bool accountsInitializing = false;
    QList<AccountPtr> accounts;
    QHash<QUuid, AccountPtr> accountsById;

    // The seam through which each brand's accounts are built.
    void setFactory(Brand brand, std::shared_ptr<AccountFactory> factory);
    AccountFactory *factory(Brand brand) const;

    // Asks the window to show itself when a signed-in account is inserted.
    void setShowWindowHandler(std::function<void()> handler) { m_showWindow = std::move(handler); }

    void loadAccounts(std::function<void()> completion = {});
    // loadAccounts() followed by the retry schedule of failed accounts.
    void loadAccountsAndScheduleRetries(std::function<void()> completion = {});

    void addOrReplace(const AccountPtr &account);
    void insertNewAccount(const AccountPtr &account);
    void addOrReplaceAndSave(const AccountPtr &account);
    // Inserts an account the user just added at the top, announces it and saves.
    void insertAtTopAndSave(const AccountPtr &account);
    // Adds a folder the user picked as a local-folder account at the top, with its bookmark. A
    // folder already in the list gets the "Folder already added" alert instead.
    void save();
    void remove(const QUuid &uuid);
    void removeAccount(const AccountPtr &account);
    void moveAccount(qsizetype index, bool up);
    void retry(const std::shared_ptr<UninitializedAccount> &account,
               std::function<void(const AccountPtr &)> completion = {});
    void retryFailedAccounts();

    // "Add Google Drive Account": the Google Drive notice, then the sign-in unless the user went to
    // the web site instead.
    void startDriveSignIn();
    // The notice once after loading (with "Dismiss"), when a Drive account exists and it was never
    // shown.
    void showDriveNoticeOnce();
    // How the notice opens the web site; tests replace it.
    std::function<bool(const QUrl &url)> openUrl;

    // "Retry Login" in an account's header: for a failed placeholder of a cloud brand, and for an
    // account that only a new sign-in brings back. A placeholder is restored again unless its
    // factory needs a new sign-in.
    bool offersRetryLogin(const AccountPtr &account) const;
    void retryLogin(const AccountPtr &account);

    bool hasSingleCloudAccount() const;
    qsizetype indexOf(const QUuid &uuid) const;

private:
    void restore(const AccountConfig &config, std::function<void(const AccountPtr &)> done);
    void insertAtTop(const AccountPtr &account);
    void scheduleRetry(const std::shared_ptr<UninitializedAccount> &account, bool reschedule);
    std::function<void(const AccountPtr &)> reschedulingCompletion();

    std::map<Brand, std::shared_ptr<AccountFactory>> m_factories;
    std::function<void()> m_showWindow;
};

// True for an UninitializedAccount in the error phase.
bool isFailedPlaceholder(const AccountPtr &account);
