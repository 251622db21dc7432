#pragma once

#include "account.h"

enum class AccountLoadingPhase : int { loading = 0, error = 1 };

// Stands in the list for an account that is being restored ("Loading...") or whose restoring
// failed ("Unable to access"); keeps its config so that a retry can build the real account.
class UninitializedAccount : public Account
{
    Q_OBJECT
public:
    UninitializedAccount(const AccountConfig &config, AccountLoadingPhase phase);

    const AccountLoadingPhase phase;
    const AccountConfig storedConfig;

    static std::shared_ptr<UninitializedAccount> make(const AccountConfig &config, AccountLoadingPhase phase);
};
