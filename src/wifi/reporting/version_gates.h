// Which telemetry and behaviour the program's own version turns on. Each
// gate is a row of one table: either "at least" a version of three
// numbers, or an explicit list of releases.
#pragma once

#include <string_view>

namespace vx::wifi {

enum class VersionGate {
  kOfflineRecoveryEvents,      // offline recovery and reset step events
  kRouteSnapshots,             // route snapshots at all
  kStaleTunPrehealEvent,       // the stale-TUN preheal's event
  kQuotaRecoveryFromFailures,  // quota recovery also from "error" and "fallback_offer"
  kForeignTunPreflight,        // the foreign-TUN destination preflight
  kStaleTunPrehealForeignTun,  // the preheal's foreign-TUN report, failing the connect
  kWindowsDiagnostics,         // system profile and hotspot snapshots
  kGatewayFailureDetail,       // gateway message and fields in "wifi_failed"
};

// Three parts split at ".", each a non-negative decimal number, compared
// in order; any other form compares as too old.
bool VersionAtLeast(std::string_view version, int major, int minor, int patch);

bool VersionGateOpen(VersionGate gate, std::string_view version);

// The two release-list gates under their own names.
bool SupportsWindowsDiagnostics(std::string_view version);
bool GatewayFailureDetailEnabled(std::string_view version);

}  // namespace vx::wifi
