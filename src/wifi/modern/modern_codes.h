// Which Mobile Hotspot failures the backend policy answers with one more
// try, which with the legacy hosted network, and which are the machine's
// own lasting state (the quota recovery stops retrying on those). Each
// reads the code of the first modern backend error in the chain; a chain
// without one is in no set.
#pragma once

#include <string>

#include "base/error.h"

namespace vx::wifi {

// The TUN's connection profile was not there yet: "tun_not_ready",
// "profile_not_found", "tun_readiness_failed".
bool ModernProfileRetryEligible(const Error& err);

// The Wi-Fi band or the tethering capability refused the hotspot:
// "band_unsupported", "band_config_failed", "capability_disabled",
// "band_readback_mismatch".
bool ModernFallbackEligible(const Error& err);

// "band_unsupported", "profile_ambiguous", "capability_disabled" or
// "wifi_adapter_ambiguous" from the modern error first, then the legacy
// preflight's "legacy_no_physical_wlan" or
// "legacy_hosted_network_unsupported"; "" when neither.
std::string DeterministicUpFailureCode(const Error& err);

}  // namespace vx::wifi
