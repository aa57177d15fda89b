#include "winnet/tun/tun_ownership.h"

#include <array>
#include <optional>
#include <vector>

#include "winnet/debug_line.h"
#include "winnet/journals/bypass_journal.h"
#include "winnet/journals/gateway_router_journal.h"
#include "winnet/journals/tun_adapter_journal.h"
#include "winnet/network_guid.h"

namespace vx::winnet {
namespace {

// What one removable journal holds now: its authority, none when it is
// absent or not (yet) at the stage that gives one, or the load's error.
struct Held {
  std::optional<TunCleanupAuthority> authority;
  Error error;
};

Held GatewayHeld() {
  LoadedGatewayRouterJournal loaded = LoadGatewayRouterJournal();
  if (loaded.error) return {.error = loaded.error};
  if (!loaded.journal || loaded.journal->version != kGatewayRouterJournalVersion ||
      loaded.journal->stage != kGatewayStageTunCleanupPending) {
    return {};
  }
  return {.authority = loaded.journal->CleanupAuthority()};
}

Held BypassHeld() {
  LoadedBypassJournal loaded = LoadBypassJournal();
  if (loaded.error) return {.error = loaded.error};
  if (!loaded.journal || loaded.journal->version != kBypassJournalVersion ||
      loaded.journal->stage != kBypassStageTunCleanupPending) {
    return {};
  }
  return {.authority = loaded.journal->CleanupAuthority()};
}

Held EngineHeld() {
  LoadedTunAdapterJournal loaded = LoadTunAdapterJournal();
  if (loaded.error) return {.error = loaded.error};
  if (!loaded.journal) return {};
  return {.authority = loaded.journal->CleanupAuthority()};
}

struct RemovableJournal {
  Held (*held)();
  Error (*remove)();
};

// In the order of choice after the modern journal, which is never removed
// here.
constexpr std::array<RemovableJournal, 3> kRemovableJournals = {{
    {GatewayHeld, RemoveGatewayRouterJournal},
    {BypassHeld, RemoveBypassJournal},
    {EngineHeld, RemoveTunAdapterJournal},
}};

}  // namespace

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
  for (const RemovableJournal& j : kRemovableJournals) {
    Held held = j.held();
    if (held.error) {
      // The cleanup reports only the fixed text; the cause stays visible here.
      Dbg("tun ownership: ", held.error.text());
      return ProductTunOwnershipUnavailable();
    }
    if (held.authority) candidates.push_back(std::move(*held.authority));
  }

  std::erase_if(candidates, [](const TunCleanupAuthority& a) { return !a.Valid(); });
  if (candidates.empty()) return ProductTunOwnershipUnavailable();
  // Journals that all name one device prove the same thing: the engine's
  // journal and a router's name the adapter of one run.
  const std::string guid = NormalizeNetworkGUID(candidates.front().guid);
  for (const TunCleanupAuthority& a : candidates) {
    if (NormalizeNetworkGUID(a.guid) != guid) return MultipleProductTunOwnershipJournals();
  }
  return std::move(candidates.front());
}

Error FinalizeTunCleanupAuthority(const TunCleanupAuthority& authority) {
  if (!authority.Valid()) return ProductTunOwnershipUnavailable();
  const std::string guid = NormalizeNetworkGUID(authority.guid);
  // Each journal is read again before it goes: one written since the
  // authority was loaded, for another device, stays.
  std::vector<Error> failures;
  for (const RemovableJournal& j : kRemovableJournals) {
    Held held = j.held();
    if (held.error) {
      failures.push_back(held.error);
    } else if (held.authority && held.authority->Valid() &&
               NormalizeNetworkGUID(held.authority->guid) == guid) {
      failures.push_back(j.remove());
    }
  }
  return Join(std::move(failures));
}

}  // namespace vx::winnet
