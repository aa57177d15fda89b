// The engine program's only door to Windows networking. `Manager` is what
// hotspot and engine code hold; `GatewayManager` adds gateway mode. One
// type, WinManager, serves both, so a holder of a Manager finds the gateway
// side with a dynamic_pointer_cast.
//
// Everything that matters lives in Windows and in the data folder's
// journals; a manager keeps only the bypass router's saved IPEnableRouter
// value, so any number may exist side by side and each may be used from
// several tasks at once.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "winnet/adapter.h"
#include "winnet/bypass/bypass_setup.h"
#include "winnet/conflict/runtime_conflict_gate.h"
#include "winnet/gateway/gateway_candidate_probe.h"
#include "winnet/gateway/gateway_preflight_check.h"
#include "winnet/gateway/gateway_router.h"
#include "winnet/helpers/native_helper_process.h"
#include "winnet/journals/bypass_journal.h"
#include "winnet/legacy/hosted_network_command.h"
#include "winnet/legacy/legacy_preflight.h"
#include "winnet/ownership/runtime_residue.h"
#include "winnet/tun/stale_tun_cleanup.h"

namespace vx::winnet {

class Manager {
 public:
  virtual ~Manager() = default;

  virtual Result<Adapter> FindAdapter(std::string_view text) = 0;
  virtual Result<bool> IsElevated() = 0;
  virtual Result<std::vector<Adapter>> ListAdapters() = 0;
  // The product's leftover TUN devices removed when one journal proves
  // them its own (stale_tun_cleanup.h).
  virtual StaleTunCleanup CleanupStaleTun(std::string_view marker) = 0;
  // CleanupStaleTun without its list.
  virtual Error ForceRemoveTunAdapter(std::string_view marker) = 0;
  // The legacy hotspot (legacy_preflight.h, legacy_hosted_network.h): the
  // preflight's snapshot and failure, configure plus force-start (every
  // error a LegacyHotspotStartError), and a force-stop with no time bound.
  virtual LegacyPreflightOutcome LegacyHotspotPreflightContext(const Context& ctx) = 0;
  virtual Error StartHotspotContext(const Context& ctx, std::string_view ssid,
                                    std::string_view key) = 0;
  virtual Error StopHotspot() = 0;
  // Internet Connection Sharing on the owned pair (sharing_control.h):
  // the TUN's connection public, the hosted network's private.
  virtual Error EnableSharingContext(const Context& ctx, std::string_view public_guid,
                                     std::string_view private_guid) = 0;
  virtual Error DisableSharingExact(std::string_view public_guid,
                                    std::string_view private_guid) = 0;
  virtual Result<bool> HasActiveSharingContext(const Context& ctx) = 0;
  // The runtime ownership journal of a legacy attempt (runtime_ownership.h).
  virtual Error PrepareRuntimeOwnership(std::string_view ssid, bool use_ics) = 0;
  virtual Error MarkRuntimeHotspotStarting() = 0;
  virtual Error MarkRuntimeHotspotOwned(std::uint32_t hotspot_if_index) = 0;
  virtual Error MarkRuntimeICSStarting(std::string_view public_guid,
                                       std::string_view private_guid) = 0;
  virtual Error MarkRuntimeICSOwned() = 0;
  virtual Error ClearRuntimeOwnership() = 0;
  // The bypass router between the hosted network and the TUN
  // (bypass_setup.h, bypass_verify.h).
  virtual Error EnableBypassRouterContext(const Context& ctx, std::uint32_t hotspot_index,
                                          std::uint32_t tun_index) = 0;
  virtual Error VerifyBypassRouterContext(const Context& ctx, std::uint32_t hotspot_index,
                                          std::uint32_t tun_index) = 0;
  virtual Error VerifyDestinationRouteContext(const Context& ctx, std::string_view destination,
                                              std::uint32_t tun_index) = 0;
  // Undone from its journal (bypass_teardown.h) within 15 s of its own.
  virtual Error DisableBypassRouter(std::uint32_t hotspot_index, std::uint32_t tun_index) = 0;
  // What a crashed or failed legacy attempt left, undone as far as the
  // journals prove it ours (runtime_residue.h); the full mode then runs the
  // conflict gate, the owned-only mode never does.
  virtual Error CleanupRuntimeResidue() = 0;
  virtual Error RecoverOwnedRuntimeOnly() = 0;
};

class GatewayManager {
 public:
  virtual ~GatewayManager() = default;
  // Whether gateway mode can serve the physical network, and that network
  // (gateway_preflight_check.h).
  virtual GatewayPreflightOutcome GatewayPreflightContext(const Context& ctx) = 0;
  // Of `candidates` (1 to 32 IPv4 texts), those that answer ARP from
  // `source` on the physical interface (gateway_candidate_probe.h).
  virtual Result<std::vector<std::string>> ProbeGatewayCandidatesContext(
      const Context& ctx, std::uint32_t physical_index, std::string_view source,
      const std::vector<std::string>& candidates) = 0;
  // The gateway router (gateway_router.h): enabled and verified for the
  // preflight's physical adapter and the TUN; undone on stop (the indexes
  // must be the journal's) and at recovery, each within its own limit.
  virtual Error EnableGatewayRouterContext(const Context& ctx, const GatewayPreflight& preflight,
                                           std::uint32_t tun_index) = 0;
  virtual Error VerifyGatewayRouterContext(const Context& ctx, const GatewayPreflight& preflight,
                                           std::uint32_t tun_index) = 0;
  virtual Error DisableGatewayRouter(std::uint32_t physical_index, std::uint32_t tun_index) = 0;
  virtual Error RecoverGatewayRouter() = 0;
};

// What a manager may be told beyond its defaults (tests shorten the
// limits and give helper children patient ones).
struct ManagerOptions {
  SteadyDuration conflict_phase_limit = kRuntimeConflictPhaseLimit;
  NativeHelperTimings helper_timings;
  BypassTimings bypass_timings;
  // Empty: a UDP socket bound to 192.168.137.1.
  GatewayBindableProbe gateway_bindable;
  // Empty: SendARP.
  GatewayArpSender gateway_arp;
  SteadyDuration gateway_teardown_limit = kGatewayTeardownLimit;
};

class WinManager final : public Manager, public GatewayManager {
 public:
  explicit WinManager(ManagerOptions options = {}) : options_(std::move(options)) {}

  Result<Adapter> FindAdapter(std::string_view text) override;
  Result<bool> IsElevated() override;
  Result<std::vector<Adapter>> ListAdapters() override;
  StaleTunCleanup CleanupStaleTun(std::string_view marker) override;
  Error ForceRemoveTunAdapter(std::string_view marker) override;
  LegacyPreflightOutcome LegacyHotspotPreflightContext(const Context& ctx) override;
  Error StartHotspotContext(const Context& ctx, std::string_view ssid,
                            std::string_view key) override;
  Error StopHotspot() override;
  Error EnableSharingContext(const Context& ctx, std::string_view public_guid,
                             std::string_view private_guid) override;
  Error DisableSharingExact(std::string_view public_guid, std::string_view private_guid) override;
  Result<bool> HasActiveSharingContext(const Context& ctx) override;
  Error PrepareRuntimeOwnership(std::string_view ssid, bool use_ics) override;
  // The context bounds the conflict gate.
  Error PrepareRuntimeOwnershipContext(const Context& ctx, std::string_view ssid, bool use_ics);
  Error MarkRuntimeHotspotStarting() override;
  Error MarkRuntimeHotspotOwned(std::uint32_t hotspot_if_index) override;
  Error MarkRuntimeICSStarting(std::string_view public_guid,
                               std::string_view private_guid) override;
  Error MarkRuntimeICSOwned() override;
  Error ClearRuntimeOwnership() override;
  Error EnableBypassRouterContext(const Context& ctx, std::uint32_t hotspot_index,
                                  std::uint32_t tun_index) override;
  Error VerifyBypassRouterContext(const Context& ctx, std::uint32_t hotspot_index,
                                  std::uint32_t tun_index) override;
  Error VerifyDestinationRouteContext(const Context& ctx, std::string_view destination,
                                      std::uint32_t tun_index) override;
  GatewayPreflightOutcome GatewayPreflightContext(const Context& ctx) override;
  Result<std::vector<std::string>> ProbeGatewayCandidatesContext(
      const Context& ctx, std::uint32_t physical_index, std::string_view source,
      const std::vector<std::string>& candidates) override;
  Error EnableGatewayRouterContext(const Context& ctx, const GatewayPreflight& preflight,
                                   std::uint32_t tun_index) override;
  Error VerifyGatewayRouterContext(const Context& ctx, const GatewayPreflight& preflight,
                                   std::uint32_t tun_index) override;
  Error DisableGatewayRouter(std::uint32_t physical_index, std::uint32_t tun_index) override;
  Error RecoverGatewayRouter() override;
  Error DisableBypassRouter(std::uint32_t hotspot_index, std::uint32_t tun_index) override;
  // The teardown of a journal already loaded (the residue cleanup's orphan
  // path): a version-5 journal ends at "tun_cleanup_pending" once every
  // step is proven, an older one is removed.
  Error DisableBypassRouterJournal(const Context& ctx, const std::optional<BypassJournal>& journal);
  Error CleanupRuntimeResidue() override;
  Error CleanupRuntimeResidueContext(const Context& ctx);
  Error RecoverOwnedRuntimeOnly() override;
  // The outcomes of the last start's configure and force-start.
  HotspotCommands LastHotspotCommands() const { return last_hotspot_commands_.Snapshot(); }

  // The conflict gate of a legacy start (runtime_conflict_gate.h) over this
  // machine, and the last diagnostics it stored (none before the first).
  RuntimeConflictProbeRun CollectRuntimeConflictNativeWindows(const Context& ctx);
  Error EnsureNoForeignRuntimeContext(const Context& ctx);
  std::optional<RuntimeConflictProbeDiagnostics> LastRuntimeConflictDiagnostics() const {
    return last_runtime_conflict_diag_.Snapshot();
  }

  // The system-wide IP routing switch: IPEnableRouter of the TCP/IP
  // parameters, written as a REG_DWORD.
  Error SetIPEnableRouter(std::uint32_t value);

 private:
  Error CleanupRuntimeResidue(const Context& ctx, bool owned_only);
  Error ReconcileOrphanBypass(const Context& ctx, const BypassJournal& journal);
  Result<HotspotStartingObservation> InspectHotspotStartingReadOnly(const Context& ctx);

  // Held while the bypass router reads the machine's baseline and creates
  // its journal; guards the two fields below.
  std::mutex mu_;
  // Whether this manager saved IPEnableRouter for its bypass router, and
  // the value it read before the first change.
  bool ip_router_saved_ = false;
  std::uint32_t ip_router_old_ = 0;
  const ManagerOptions options_;
  // Each has a lock of its own, never held together with mu_ or the other.
  HotspotCommandLog last_hotspot_commands_;
  RuntimeConflictDiagLog last_runtime_conflict_diag_;
};

// A new manager: nothing opened, nothing read.
std::shared_ptr<Manager> New(ManagerOptions options = {});

}  // namespace vx::winnet
