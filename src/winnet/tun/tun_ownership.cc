#include "winnet/tun/tun_ownership.h"

#include <vector>

#include "winnet/debug_line.h"
#include "winnet/journals/bypass_journal.h"
#include "winnet/journals/gateway_router_journal.h"

namespace vx::winnet {

const Error& ProductTunOwnershipUnavailable() {
  static const Error* const e = new Error(MakeError("product TUN ownership unavailable"));
  return *e;
}

const Error& MultipleProductTunOwnershipJournals() {
  static const Error* const e = new Error(MakeError("multiple product TUN ownership journals"));
  return *e;
}

Result<TunCleanupAuthority> LoadTunCleanupAuthority() {
  std::vector<TunCleanupAuthority> candidates;
  if (auto modern = LoadModernTunCleanupAuthority(); modern.ok()) {
    candidates.push_back(std::move(*modern));
  }

  LoadedGatewayRouterJournal gateway = LoadGatewayRouterJournal();
  if (gateway.error) {
    // The cleanup reports only the fixed text; the cause stays visible here.
    Dbg("tun ownership: ", gateway.error.text());
    return ProductTunOwnershipUnavailable();
  }
  if (gateway.journal && gateway.journal->version == kGatewayRouterJournalVersion &&
      gateway.journal->stage == kGatewayStageTunCleanupPending) {
    candidates.push_back(gateway.journal->CleanupAuthority());
  }

  LoadedBypassJournal bypass = LoadBypassJournal();
  if (bypass.error) {
    Dbg("tun ownership: ", bypass.error.text());
    return ProductTunOwnershipUnavailable();
  }
  if (bypass.journal && bypass.journal->version == kBypassJournalVersion &&
      bypass.journal->stage == kBypassStageTunCleanupPending) {
    candidates.push_back(bypass.journal->CleanupAuthority());
  }

  std::erase_if(candidates, [](const TunCleanupAuthority& a) { return !a.Valid(); });
  if (candidates.size() > 1) return MultipleProductTunOwnershipJournals();
  if (candidates.empty()) return ProductTunOwnershipUnavailable();
  return std::move(candidates.front());
}

Error FinalizeTunCleanupAuthority(const TunCleanupAuthority& authority) {
  if (authority.source == kTunAuthorityBypass) return RemoveBypassJournal();
  if (authority.source == kTunAuthorityGateway) return RemoveGatewayRouterJournal();
  if (authority.source == kTunAuthorityModern) return {};
  return ProductTunOwnershipUnavailable();
}

}  // namespace vx::winnet
