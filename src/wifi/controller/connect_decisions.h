// The connect's pure decisions: the Wi-Fi hardware decision before a
// Mobile Hotspot attempt (go on, run gateway mode on a PC without Wi-Fi,
// or refuse when Windows has Wi-Fi hardware but the Windows Runtime lists
// no adapter for it), and what a failed bring-up offers.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "wifi/controller/options.h"

namespace vx::wifi {

inline constexpr std::string_view kHardwareContinue = "continue";
inline constexpr std::string_view kHardwareGateway = "gateway";
inline constexpr std::string_view kHardwareBlocked = "blocked";

struct ModernHardwareDecision {
  std::string decision = std::string(kHardwareContinue);
  int physical_count = 0;
  int winrt_count = 0;
  std::string winrt_access;
  // With "continue": the probe's own failure (the decision was not
  // reached); with "blocked": the refusal.
  Error error;
};

// A probe error goes on with that error; no physical adapter gives
// "gateway"; a listed adapter goes on; physical hardware with none listed
// is "blocked" with a modern backend error "wifi_adapter_not_found".
ModernHardwareDecision DecideModernHardware(const ModernHardwareProbeResult& probe);

// What a failed hotspot bring-up offers: its code (the legacy failure's,
// else a foreign-TUN, physical-underlay or modern backend code), the
// fallback reason, and whether gateway mode may be offered at all.
struct FallbackDecision {
  std::string code;
  int attempt_count = 0;
  std::string probe_phase;
  std::string reason;
  bool offerable = false;
};
FallbackDecision DecideFallback(const Error& err, std::string_view step,
                                std::string_view active_mode, const LegacyFailureFields& legacy);

// The access state as the snapshot reports it: one of "allowed",
// "unspecified", "denied_by_user", "denied_by_system", else "unknown".
std::string SnapshotWiFiAccess(std::string_view access);

}  // namespace vx::wifi
