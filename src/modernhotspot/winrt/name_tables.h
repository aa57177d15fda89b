// The texts Windows' enumeration values carry in traces, diagnostics and
// messages. A value a table does not name gives "unknown_<n>" unless the
// table says otherwise.
#pragma once

#include <cstdint>
#include <string>

#include "modernhotspot/enums.h"

namespace vx::modernhotspot::winrt {

// Tethering capability; "not_checked" whatever the value when it was not
// read.
std::string CapabilityName(std::int32_t capability, bool checked);
// Wi-Fi access: "unspecified", "allowed", "denied_by_user",
// "denied_by_system".
std::string WiFiAccessName(std::int32_t access);
// The same as a closed set: any other value is "unknown".
std::string ClosedWiFiAccessName(std::int32_t access);
// Tethering operational state in messages: "unknown", "on", "off",
// "in_transition".
std::string StateName(std::int32_t state);
// Tethering operational state in records: 1 "on", 2 "off", 3 "starting",
// anything else "unknown".
OperationalState MapState(std::int32_t state);
// Tethering operation status: -1 "status_unavailable", 0 "success" ... 11
// "band_interference", any other "other". The same text serves messages.
WinRTStatus WinRTStatusOf(std::int32_t status);
inline std::string OperationStatusName(std::int32_t status) { return WinRTStatusOf(status).str(); }
// A start's or stop's outcome: 0 "success", 9 "not_owned", else "failed".
OperationStatus MapOperationStatus(std::int32_t status);
// Network connectivity level: "none", "local", "constrained_internet",
// "internet", "unknown_<n>".
std::string ConnectivityName(std::int32_t level);

// Where a profile was found: bit 1 the profile list, bit 2 the Internet
// connection profile.
using ProfileSourceBits = std::uint8_t;
inline constexpr ProfileSourceBits kSourceConnectionProfiles = 1;
inline constexpr ProfileSourceBits kSourceInternetConnectionProfile = 2;
// 1 "connection_profiles", 2 "internet_connection_profile", 3 "both", else
// "none".
ProfileSource ProfileSourceOf(ProfileSourceBits bits);

}  // namespace vx::modernhotspot::winrt
