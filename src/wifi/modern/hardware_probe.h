// What a PC offers a Mobile Hotspot before an attempt begins: its physical
// Wi-Fi adapters, and those the Windows Runtime lists for this program.
#pragma once

#include "base/context.h"
#include "wifi/controller/options.h"

namespace vx::wifi {

// Counts the physical Wi-Fi adapters; with at least one, asks the Windows
// Runtime for its Wi-Fi adapters and access state. Either failure ends the
// probe with its error (the physical count kept).
ModernHardwareProbeResult InspectModernWiFiHardware(const Context& ctx);

}  // namespace vx::wifi
