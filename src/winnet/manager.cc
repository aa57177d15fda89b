/*
 * Forwards each manager call to a free function that does the work, adding what this instance
 * holds: its options, its adapter listing and its two logs. Work that needs the adapter list or
 * the elevation check receives it as a callback into this object. The logs are handed to the start
 * and conflict functions, and the Last... accessors in the class read them back.
 */
#include "winnet/manager.h"

#include "winnet/conflict/runtime_conflict_native.h"
#include "winnet/elevation.h"
#include "winnet/legacy/legacy_hosted_network.h"
#include "winnet/ownership/runtime_ownership.h"
#include "winnet/sharing/sharing_control.h"

namespace vx::winnet {

// The winnet:: qualifier is required wherever a method shares its name with the free function:
// inside the class the plain name finds the method itself, which here would recurse without end.
Result<Adapter> WinManager::FindAdapter(std::string_view text) { return winnet::FindAdapter(text); }

Result<bool> WinManager::IsElevated() { return winnet::IsElevated(); }

Result<std::vector<Adapter>> WinManager::ListAdapters() { return winnet::ListAdapters(); }

// The callback holds a bare this pointer, so it is valid only while the manager lives.
GatewayPreflightOutcome WinManager::GatewayPreflightContext(const Context& ctx) {
  return RunGatewayPreflight(ctx, [this] { return IsElevated(); });
}

Result<std::vector<std::string>> WinManager::ProbeGatewayCandidatesContext(
    const Context& ctx, std::uint32_t physical_index, std::string_view source,
    const std::vector<std::string>& candidates) {
  // An empty gateway_arp option selects the native sender, so a caller who sets nothing probes the
  // real network.
  return ProbeGatewayCandidates(
      ctx, physical_index, source, candidates, [this] { return ListAdapters(); },
      options_.gateway_arp ? options_.gateway_arp : SendGatewayARPNative);
}

Error WinManager::EnableGatewayRouterContext(const Context& ctx, const GatewayPreflight& preflight,
                                             std::uint32_t tun_index) {
  return EnableGatewayRouter(ctx, preflight, tun_index, [this] { return ListAdapters(); });
}

Error WinManager::VerifyGatewayRouterContext(const Context& ctx, const GatewayPreflight& preflight,
                                             std::uint32_t tun_index) {
  return VerifyGatewayRouter(ctx, preflight, tun_index, [this] { return ListAdapters(); });
}

// Takes no context: the time limit comes from gateway_teardown_limit, so a caller's cancellation
// cannot cut the teardown short.
Error WinManager::DisableGatewayRouter(std::uint32_t physical_index, std::uint32_t tun_index) {
  return winnet::DisableGatewayRouter(physical_index, tun_index, options_.gateway_teardown_limit,
                                      [this] { return ListAdapters(); });
}

Error WinManager::RecoverGatewayRouter() {
  return winnet::RecoverGatewayRouter(options_.gateway_teardown_limit,
                                      [this] { return ListAdapters(); });
}

StaleTunCleanup WinManager::CleanupStaleTun(std::string_view marker) {
  // Copied so that the callback captures the timings by value and needs nothing from this manager.
  const NativeHelperTimings timings = options_.helper_timings;
  return winnet::CleanupStaleTun(
      marker, {.remove = [timings](const Context& ctx, const TunCleanupAuthority& authority) {
        return CleanupTunDevicesNativeIsolated(ctx, authority, timings);
      }});
}

Error WinManager::ForceRemoveTunAdapter(std::string_view marker) {
  // Keeps the error alone; a caller who needs the rest of the outcome has to call CleanupStaleTun.
  return CleanupStaleTun(marker).error;
}

LegacyPreflightOutcome WinManager::LegacyHotspotPreflightContext(const Context& ctx) {
  return RunLegacyHotspotPreflight(ctx);
}

Error WinManager::StartHotspotContext(const Context& ctx, std::string_view ssid,
                                      std::string_view key) {
  // The log is passed along so that LastHotspotCommands can report this start's command outcomes
  // afterwards.
  return StartHostednetworkContext(ctx, ssid, key, last_hotspot_commands_);
}

Error WinManager::StopHotspot() { return StopHostednetwork(); }

Error WinManager::EnableSharingContext(const Context& ctx, std::string_view public_guid,
                                       std::string_view private_guid) {
  return winnet::EnableSharingContext(ctx, public_guid, private_guid);
}

Error WinManager::DisableSharingExact(std::string_view public_guid, std::string_view private_guid) {
  return winnet::DisableSharingExact(public_guid, private_guid);
}

Result<bool> WinManager::HasActiveSharingContext(const Context& ctx) {
  return winnet::HasActiveSharingContext(ctx, options_.helper_timings);
}

// The background context carries no deadline or cancellation, so a caller who must be able to
// interrupt the conflict gate needs the context variant.
Error WinManager::PrepareRuntimeOwnership(std::string_view ssid, bool use_ics) {
  return PrepareRuntimeOwnershipContext(Context::Background(), ssid, use_ics);
}

Error WinManager::PrepareRuntimeOwnershipContext(const Context& ctx, std::string_view ssid,
                                                 bool use_ics) {
  // The gate goes in as a callback and works on the context it is given, not on a captured one.
  // Through it, preparing ownership can also change what LastRuntimeConflictDiagnostics returns.
  return winnet::PrepareRuntimeOwnership(
      ctx, ssid, use_ics, [this](const Context& c) { return EnsureNoForeignRuntimeContext(c); });
}

Error WinManager::MarkRuntimeHotspotStarting() { return winnet::MarkRuntimeHotspotStarting(); }

Error WinManager::MarkRuntimeHotspotOwned(std::uint32_t hotspot_if_index) {
  return winnet::MarkRuntimeHotspotOwned(hotspot_if_index);
}

Error WinManager::MarkRuntimeICSStarting(std::string_view public_guid,
                                         std::string_view private_guid) {
  return winnet::MarkRuntimeICSStarting(public_guid, private_guid);
}

Error WinManager::MarkRuntimeICSOwned() { return winnet::MarkRuntimeICSOwned(); }

Error WinManager::ClearRuntimeOwnership() { return winnet::ClearRuntimeOwnership(); }

// Shares its phase limit, probe set and diagnostics log with EnsureNoForeignRuntimeContext, so the
// two must be kept in step. This one hands back the probe run, the other just an error.
RuntimeConflictProbeRun WinManager::CollectRuntimeConflictNativeWindows(const Context& ctx) {
  return CollectRuntimeConflictNative(ctx, options_.conflict_phase_limit,
                                      WindowsRuntimeConflictProbes(options_.helper_timings),
                                      last_runtime_conflict_diag_);
}

Error WinManager::EnsureNoForeignRuntimeContext(const Context& ctx) {
  return EnsureNoForeignRuntime(ctx, options_.conflict_phase_limit,
                                WindowsRuntimeConflictProbes(options_.helper_timings),
                                last_runtime_conflict_diag_);
}

// The options are moved into a const member and stay fixed for the manager's life. The object is a
// WinManager behind the Manager pointer, which is what lets a cast reach GatewayManager.
std::shared_ptr<Manager> New(ManagerOptions options) {
  return std::make_shared<WinManager>(std::move(options));
}

}  // namespace vx::winnet
