// A Mobile Hotspot start that failed because the platform could not find
// or use the TUN's connection profile, the Wi-Fi adapter or the tethering
// capability: worth a diagnostics snapshot with the profile wait.
#pragma once

#include "base/error.h"

namespace vx::wifi {

// The chain's first modern error has phase "inspect" and one of the codes
// "profile_ambiguous", "profile_not_found", "capability_disabled",
// "capability_unavailable", "wifi_adapter_ambiguous",
// "wifi_adapter_not_found".
bool IsModernInspectionFailure(const Error& err);

}  // namespace vx::wifi
