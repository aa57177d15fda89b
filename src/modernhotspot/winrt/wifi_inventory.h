// How many Wi-Fi adapters Windows offers this program for a hotspot, for
// the hardware preflight; needs no platform.
#pragma once

#include <string>

#include "base/context.h"
#include "base/result.h"
#include "modernhotspot/winrt/timing.h"

namespace vx::modernhotspot::winrt {

struct WiFiInventory {
  // 0 unless access is allowed.
  int count = 0;
  // "unspecified", "allowed", "denied_by_user", "denied_by_system" or
  // "unknown".
  std::string access;
};
// Denied access is no error.
Result<WiFiInventory> InspectWiFiAdapters(const Context& ctx, const Timing& timing = {});

}  // namespace vx::modernhotspot::winrt
