// What the WLAN API says about the hosted network, read without changing
// anything: the start classification, the residue cleanup and the legacy
// preflight all decide on it.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace vx::winnet {

inline constexpr std::string_view kHostedSupportedYes = "yes";
inline constexpr std::string_view kHostedSupportedNo = "no";
inline constexpr std::string_view kHostedUnknown = "unknown";
inline constexpr std::string_view kHostedStatusActive = "active";
inline constexpr std::string_view kHostedStatusInactive = "inactive";
inline constexpr std::string_view kHostedStatusUnavailable = "unavailable";

// Keys "interface_count", "hosted_network_supported", "hosted_network_status".
// Empty texts mean "not read at all" (the force-start passes such a one).
struct WLANProfile {
  int interface_count = 0;
  std::string hosted_network_supported;  // "yes", "no", "unknown"
  std::string hosted_network_status;     // "active", "inactive", "unavailable", "unknown"
  friend bool operator==(const WLANProfile&, const WLANProfile&) = default;
};

struct WLANProfileQuery {
  // Filled as far as the query got, also on error.
  WLANProfile profile;
  Error error;
};

// With WlanSvc stopped the WLAN API is not touched: supported "unknown",
// status "unavailable", no error.
WLANProfileQuery QueryLegacyWLANProfileReadOnly();

// The SSID the hosted network is configured with, read without changing
// anything ("" when none was ever set).
Result<std::string> QueryHostedNetworkSsidReadOnly();

}  // namespace vx::winnet
