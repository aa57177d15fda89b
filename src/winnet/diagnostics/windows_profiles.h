// What the hotspot diagnostics read about Windows itself: the system
// profile (version key, locale, services, elevation) and the WLAN
// hosted network's support.
#pragma once

#include <string>
#include <string_view>

#include "winnet/diagnostics/hotspot_diagnostics.h"

namespace vx::winnet {

class Manager;

// "stopped", "start_pending", "stop_pending", "running"; any other state
// or any failure "unknown".
std::string DiagnosticServiceState(std::string_view service_name);

// Elevation from `manager` (false without one or on error).
SystemProfile CollectWindowsSystemProfile(Manager* manager);

// {0, "unknown", "unknown"} as far as the WLAN API does not say more.
WLANProfile CollectWLANProfile();

}  // namespace vx::winnet
