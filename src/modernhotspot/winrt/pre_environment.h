// The read-only probes around the Wi-Fi adapter the hotspot is to use,
// recorded in a start's trace for diagnosis. None changes anything and
// none fails: a Windows failure gives the probe's fallback.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "modernhotspot/enums.h"
#include "win/guid.h"

namespace vx::modernhotspot::winrt {

struct PreEnvironment {
  RadioState radio_state = kRadioUnknown;
  // "stopped", "start_pending", "stop_pending", "running" or "unknown".
  std::string sharing_service_state = "unknown";
  std::string driver_provider;
  std::string driver_version;
  std::string driver_date;
  std::uint32_t driver_problem_code = 0;
  bool problem_code_known = false;
};

// The service's current state by the Service Control Manager; "unknown"
// for the other states and every failure.
std::string ServiceStateForTelemetry(std::string_view service_name);

// The sharing service ("SharedAccess"), the radio and the driver, in that
// order.
PreEnvironment CollectNativePreEnvironment(const win::GUID& adapter);

}  // namespace vx::modernhotspot::winrt
