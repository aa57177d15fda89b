/*
 * Turns errors and probe counts into decisions, from the arguments alone and without controller
 * state. One decision names a failed start and says whether gateway mode may be offered; the other
 * says, before a start, whether the Wi-Fi hardware lets a hotspot go on.
 */
#include "wifi/controller/connect_decisions.h"

#include <algorithm>
#include <array>

#include "modernhotspot/op_error.h"
#include "winnet/tun/foreign_tun_error.h"
#include "winnet/underlay/physical_underlay_error.h"

namespace vx::wifi {
namespace {

// Steps after which gateway mode may be offered.
constexpr std::array<std::string_view, 8> kOfferableSteps = {
    "ics_bind",       "dhcp_start",     "bypass_setup",         "hotspot_start",
    "dhcp_authority", "dhcp_preflight", "hotspot_adapter_wait", "modern_hotspot_start"};
// Legacy preflight failures that say the PC cannot run a hosted network.
constexpr std::array<std::string_view, 5> kOfferableLegacyPreflightCodes = {
    "legacy_no_physical_wlan", "legacy_no_wlan_interface", "legacy_wlan_service_unavailable",
    "legacy_hosted_network_unsupported", "legacy_hosted_network_probe_failed"};

template <size_t N>
bool In(const std::array<std::string_view, N>& set, std::string_view v) {
  return std::find(set.begin(), set.end(), v) != set.end();
}

}  // namespace

FallbackDecision DecideFallback(const Error& err, std::string_view step,
                                std::string_view active_mode, const LegacyFailureFields& legacy) {
  FallbackDecision out;
  out.attempt_count = legacy.attempt_count;
  out.probe_phase = legacy.probe_phase;
  // The first source that has a code wins: the legacy fields, a foreign TUN, the underlay, then
  // the modern error code. The order matters because both the reason and the offer are drawn from
  // this code.
  if (!legacy.code.empty()) {
    out.code = legacy.code;
  } else if (auto foreign = winnet::ForeignTunCodeOf(err)) {
    out.code = winnet::ForeignTunCodeName(*foreign);
  } else if (std::string_view underlay = winnet::PhysicalUnderlayCodeOf(err); !underlay.empty()) {
    out.code = underlay;
  } else {
    out.code = modernhotspot::ErrorCodeOf(err).str();
  }
  out.reason = GatewayFallbackReason(out.code, step);
  // A step such as "dhcp_start" is offerable with any code, but "legacy_hotspot_preflight" only
  // with a listed one such as "legacy_no_physical_wlan". In gateway mode nothing is offered.
  out.offerable = !IsGatewayMode(active_mode) &&
                  (In(kOfferableSteps, step) || (step == "legacy_hotspot_preflight" &&
                                                 In(kOfferableLegacyPreflightCodes, out.code)));
  return out;
}

ModernHardwareDecision DecideModernHardware(const ModernHardwareProbeResult& probe) {
  ModernHardwareDecision out{.decision = std::string(kHardwareContinue),
                             .physical_count = probe.physical_count,
                             .winrt_count = probe.winrt_count,
                             .winrt_access = probe.winrt_access,
                             .error = probe.error};
  // Comes before the counts, because a failed probe's zero would otherwise pass for a PC without
  // Wi-Fi. With good probes, 0 physical adapters give gateway, 1 physical and 0 WinRT give
  // blocked, and 1 and 1 continue.
  if (probe.error) return out;
  if (probe.physical_count == 0) {
    out.decision = kHardwareGateway;
  } else if (probe.winrt_count == 0) {
    out.decision = kHardwareBlocked;
    out.error = modernhotspot::MakeOpError(
        modernhotspot::ErrorCode("wifi_adapter_not_found"), modernhotspot::kPhaseInspect,
        MakeError("physical Wi-Fi exists but WinRT WiFiAdapter inventory is empty"));
  }
  return out;
}

std::string SnapshotWiFiAccess(std::string_view access) {
  if (access == "allowed" || access == "unspecified" || access == "denied_by_user" ||
      access == "denied_by_system") {
    return std::string(access);
  }
  // Other values, the empty one included, become "unknown", which limits the telemetry field to
  // five values.
  return "unknown";
}

}  // namespace vx::wifi
