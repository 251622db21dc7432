/*
 * Builds the placeholder account that is listed while a stored account is being restored or after
 * restoring it failed. The phase picks one caption, which serves as both the account's name and
 * its root element's name. The whole config is kept for a later retry.
 */
#include "uninitializedaccount.h"

#include "model/uninitializedrootelement.h"

namespace {
// Only the loading phase reads "Loading..."; any other phase, here the error phase, reads "Unable
// to access".
QString phaseName(AccountLoadingPhase phase)
{
    return phase == AccountLoadingPhase::loading ? QStringLiteral("Loading...")
                                                 : QStringLiteral("Unable to access");
}
} // namespace

UninitializedAccount::UninitializedAccount(const AccountConfig &config, AccountLoadingPhase phase_)
    : Account(phaseName(phase_), config.brand,
              std::make_shared<UninitializedRootElement>(config.uuid, phaseName(phase_), config.brand),
              config.uuid, config.altId, config.sort, config.open)
    , phase(phase_)
    , storedConfig(config)
{
}

std::shared_ptr<UninitializedAccount> UninitializedAccount::make(const AccountConfig &config,
                                                                 AccountLoadingPhase phase)
{
    return Account::create<UninitializedAccount>(config, phase);
}
