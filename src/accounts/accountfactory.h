#pragma once

#include "account.h"
#include "accountconfig.h"

#include <functional>

// Builds and forgets the accounts of one brand. The registry holds one factory per brand; a brand
// without a factory restores as a failed placeholder.
class AccountFactory
{
public:
    virtual ~AccountFactory() = default;

    enum class Outcome { built, failed, skipped };
    struct Result
    {
        Outcome outcome = Outcome::failed;
        AccountPtr account; // set when built
    };
    using Completion = std::function<void(const Result &)>;

    // Restores the account of a stored record. The completion runs exactly once, on the main
    // thread, either before restore() returns or later.
    virtual void restore(const AccountConfig &config, Completion completion) = 0;
    // True when restore() completes later; the registry shows a "Loading..." row meanwhile.
    virtual bool restoresAsynchronously() const { return false; }
    // The user removed the account: delete what it stored outside the list (keychain item,
    // bookmark, library sign-in). `account` is the object being removed (possibly a placeholder).
    virtual void forget(const AccountConfig &config, const AccountPtr &account)
    {
        Q_UNUSED(config)
        Q_UNUSED(account)
    }
    // The account left the list (removal, for whatever reason).
    virtual void removed(const AccountPtr &account) { Q_UNUSED(account) }

    // Adds a new account through the provider's sign-in, for brands that have one.
    virtual void signIn() { }
    // Whether only a new sign-in brings the account back (its grant was refused or is gone); its
    // header then offers "Retry Login", which runs signInAgain().
    virtual bool needsSignIn(const AccountPtr &account) const
    {
        Q_UNUSED(account)
        return false;
    }
    // Signs the account in again; the new grant goes to that account (same UUID).
    virtual void signInAgain(const AccountPtr &account) { Q_UNUSED(account) }
};
