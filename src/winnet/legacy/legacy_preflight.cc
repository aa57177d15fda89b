/*
 * Walks from the WLAN service to the Wi-Fi hardware to the hosted network, filling one snapshot on
 * the way. Each exit passes through a single decision that derives the reason from the snapshot
 * and the probe error, so the verdict and the reported fields cannot disagree. Fields that were
 * not reached keep their defaults, which the order of the reason tests takes into account.
 */
#include "winnet/legacy/legacy_preflight.h"

#include <memory>

#include "base/strcat.h"
#include "win/services.h"
#include "winnet/legacy/hosted_network_query.h"
#include "winnet/legacy/legacy_service_control.h"
#include "winnet/wifi_hardware.h"

namespace vx::winnet {

std::string_view ServiceStateWord(std::uint32_t state) {
  switch (state) {
    case win::SERVICE_STOPPED:
      return kServiceStateStopped;
    case win::SERVICE_START_PENDING:
      return kServiceStateStartPending;
    case win::SERVICE_STOP_PENDING:
      return kServiceStateStopPending;
    case win::SERVICE_RUNNING:
      return kServiceStateRunning;
    default:
      return kServiceStateUnknown;
  }
}

// The tests follow the order of the probe. With the service stopped, the adapter count is still
// its default 0; testing that first would blame the hardware instead of the service.
std::string_view LegacyPreflightReason(const LegacyHotspotPreflight& s, const Error& probe_error) {
  if (s.wlan_service_state != kServiceStateRunning) return kLegacyWlanServiceUnavailable;
  if (s.physical_wlan_count == 0) return kLegacyNoPhysicalWlan;
  if (s.interface_count == 0) return kLegacyNoWlanInterface;
  if (s.hosted_supported == kHostedSupportedNo) return kLegacyHostedNetworkUnsupported;
  // Passing needs positive proof: no probe error, "yes", and a status of "inactive" or "active".
  // What is left, such as "unknown" texts, counts as a failed probe.
  if (!probe_error && s.hosted_supported == kHostedSupportedYes &&
      (s.hosted_status == kHostedStatusInactive || s.hosted_status == kHostedStatusActive)) {
    return {};
  }
  return kLegacyHostedNetworkProbeFailed;
}

Error MakeLegacyPreflightError(std::string_view reason, const LegacyHotspotPreflight& snapshot,
                               const Error& cause) {
  // The detail holds its own copy of the reason and snapshot, so it stays valid after the caller's
  // are gone.
  auto detail = std::make_shared<LegacyPreflightError>();
  detail->reason = std::string(reason);
  detail->snapshot = snapshot;
  std::string text = StrCat(
      "legacy hotspot preflight failed: reason=", reason, " service=", snapshot.wlan_service_state,
      " physical=", snapshot.physical_wlan_count, " interfaces=", snapshot.interface_count,
      " supported=", snapshot.hosted_supported, " status=", snapshot.hosted_status);
  return WithDetail(std::move(detail), reason, std::move(text), cause);
}

namespace {

// An empty reason is the one sign of success; otherwise the probe error, possibly empty, becomes
// the cause.
LegacyPreflightOutcome Decide(const LegacyHotspotPreflight& snapshot, const Error& probe_error) {
  std::string_view reason = LegacyPreflightReason(snapshot, probe_error);
  if (reason.empty()) return {snapshot, {}};
  return {snapshot, MakeLegacyPreflightError(reason, snapshot, probe_error)};
}

}  // namespace

LegacyPreflightOutcome RunLegacyHotspotPreflight(const Context& ctx,
                                                 const LegacyPreflightTiming& timing) {
  // Only the service wait is bounded; the calls themselves are not.
  auto [wait_ctx, cancel] = BoundedContext(ctx, timing.service_wait);
  LegacyHotspotPreflight s;

  auto state = QueryServiceState(kWlanServiceName);
  // The state is still "unknown" here, so the reason is that the service is unavailable.
  if (!state.ok()) return Decide(s, Wrap(state.error(), "query WlanSvc"));
  s.wlan_service_state = std::string(ServiceStateWord(*state));

  if (*state == win::SERVICE_STOPPED) {
    s.service_start_attempt = true;
    // Set to failed in advance, so each early return below reports it unless the wait ended
    // through its context or the service came up.
    s.service_start_result = std::string(kServiceStartFailed);
    if (Error err = StartServiceOnce(kWlanServiceName)) {
      return Decide(s, Wrap(err, "start WlanSvc"));
    }
    ServiceWait wait = WaitServiceRunning(wait_ctx, kWlanServiceName, timing.poll);
    if (wait.error) {
      // A context error covers both the bounded wait running out and the caller's own context
      // ending; both are recorded as "timeout".
      if (IsContextError(wait.error)) s.service_start_result = std::string(kServiceStartTimeout);
      s.wlan_service_state = std::string(ServiceStateWord(wait.last_state));
      return Decide(s, wait.error);
    }
    s.service_start_result = std::string(kServiceStartStarted);
    // The wait returns without an error only after seeing the service running, so no further query
    // is needed.
    s.wlan_service_state = std::string(kServiceStateRunning);
  } else if (*state == win::SERVICE_START_PENDING) {
    // The service is already on its way up, so it is only waited for, and the start fields stay at
    // "not attempted" and "not_needed".
    ServiceWait wait = WaitServiceRunning(wait_ctx, kWlanServiceName, timing.poll);
    if (wait.error) {
      s.wlan_service_state = std::string(ServiceStateWord(wait.last_state));
      return Decide(s, wait.error);
    }
    s.wlan_service_state = std::string(kServiceStateRunning);
  }
  // Catches states that are neither started nor waited for, such as stop_pending. The error then
  // has no cause, since no call failed.
  if (s.wlan_service_state != kServiceStateRunning) return Decide(s, {});

  auto hardware = InspectPhysicalWiFiHardware();
  if (!hardware.ok()) return Decide(s, hardware.error());
  // A count of 0 does not end the probe here: the WLAN query still runs and fills the rest of the
  // snapshot before the decision.
  s.physical_wlan_count = hardware->count;

  WLANProfileQuery query = QueryLegacyWLANProfileReadOnly();
  // Copied before the query's error is looked at, because the profile is filled as far as the
  // query got.
  s.interface_count = query.profile.interface_count;
  s.hosted_supported = query.profile.hosted_network_supported;
  s.hosted_status = query.profile.hosted_network_status;
  return Decide(s, query.error);
}

}  // namespace vx::winnet
