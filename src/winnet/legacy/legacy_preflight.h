// The legacy hotspot's preflight: WlanSvc running (started once when it
// was stopped), a physical Wi-Fi adapter, a WLAN interface, and a hosted
// network Windows reports supported and idle or active. It always returns
// its snapshot, filled as far as it got; a failure carries one stable
// reason. A service it started is left running.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace vx::winnet {

// Preflight reasons.
inline constexpr std::string_view kLegacyWlanServiceUnavailable = "legacy_wlan_service_unavailable";
inline constexpr std::string_view kLegacyNoPhysicalWlan = "legacy_no_physical_wlan";
inline constexpr std::string_view kLegacyNoWlanInterface = "legacy_no_wlan_interface";
inline constexpr std::string_view kLegacyHostedNetworkUnsupported =
    "legacy_hosted_network_unsupported";
inline constexpr std::string_view kLegacyHostedNetworkProbeFailed =
    "legacy_hosted_network_probe_failed";

// Service state words.
inline constexpr std::string_view kServiceStateStopped = "stopped";
inline constexpr std::string_view kServiceStateStartPending = "start_pending";
inline constexpr std::string_view kServiceStateStopPending = "stop_pending";
inline constexpr std::string_view kServiceStateRunning = "running";
inline constexpr std::string_view kServiceStateUnknown = "unknown";

// Service start results.
inline constexpr std::string_view kServiceStartNotNeeded = "not_needed";
inline constexpr std::string_view kServiceStartStarted = "started";
inline constexpr std::string_view kServiceStartFailed = "failed";
inline constexpr std::string_view kServiceStartTimeout = "timeout";

// The controller sends these fields with its telemetry under the keys noted.
struct LegacyHotspotPreflight {
  std::string wlan_service_state{kServiceStateUnknown};      // "wlan_service_state"
  bool service_start_attempt = false;                        // "service_start_attempted"
  std::string service_start_result{kServiceStartNotNeeded};  // "service_start_result"
  int physical_wlan_count = 0;                               // "physical_wlan_count"
  int interface_count = 0;                                   // "interface_count"
  std::string hosted_supported{"unknown"};                   // "hosted_network_supported"
  std::string hosted_status{"unknown"};                      // "hosted_network_status"
  friend bool operator==(const LegacyHotspotPreflight&, const LegacyHotspotPreflight&) = default;
};

// The error's code is the reason; its cause (may be empty) is the probe
// error of the step that ended the preflight.
struct LegacyPreflightError : ErrorDetail {
  std::string reason;
  LegacyHotspotPreflight snapshot;
};

// "stopped", "start_pending", "stop_pending", "running" for 1 to 4, else
// "unknown".
std::string_view ServiceStateWord(std::uint32_t state);

// The first reason that applies to the snapshot and the probe error, or ""
// when the preflight passes.
std::string_view LegacyPreflightReason(const LegacyHotspotPreflight& snapshot,
                                       const Error& probe_error);
Error MakeLegacyPreflightError(std::string_view reason, const LegacyHotspotPreflight& snapshot,
                               const Error& cause);

// How long the preflight waits for WlanSvc to run, and how often it looks.
inline constexpr SteadyDuration kLegacyServiceWaitTimeout = std::chrono::seconds(8);
inline constexpr SteadyDuration kLegacyServicePollInterval = std::chrono::milliseconds(100);
struct LegacyPreflightTiming {
  SteadyDuration service_wait = kLegacyServiceWaitTimeout;
  SteadyDuration poll = kLegacyServicePollInterval;
};

struct LegacyPreflightOutcome {
  LegacyHotspotPreflight snapshot;
  Error error;  // empty, or one carrying a LegacyPreflightError
};
LegacyPreflightOutcome RunLegacyHotspotPreflight(const Context& ctx,
                                                 const LegacyPreflightTiming& timing = {});

}  // namespace vx::winnet
