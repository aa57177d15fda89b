// The Wi-Fi radio state of one adapter, from the WLAN API. Never fails: a
// Windows failure reads "unknown".
#pragma once

#include <string_view>

#include "modernhotspot/enums.h"
#include "win/guid.h"

namespace vx::modernhotspot::winrt {

// The radio-state record's bytes: a PHY count (1 to 64) and 12 bytes per
// PHY (index, software state, hardware state; 1 on, 2 off, 0 unknown).
// Some software and some hardware state off: "software_and_hardware_off";
// some hardware off: "hardware_off"; some software off: "software_off";
// every PHY fully on: "on"; anything else, or a malformed record: "unknown".
RadioState DecodeRadioState(std::string_view bytes);

RadioState QueryWiFiRadioState(const win::GUID& adapter);

}  // namespace vx::modernhotspot::winrt
