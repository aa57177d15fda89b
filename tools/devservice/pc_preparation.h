// The simulated PC the development service prepares for a developer's run
// of the engine program: the machine VX_SIM_MACHINE names gets an Ethernet
// adapter with its default route and a Wi-Fi adapter that can host the
// Mobile Hotspot on first use, and reaches this service's time server and
// connectivity target as a PC reaches the real ones.
#pragma once

#include <string>
#include <vector>

#include "base/error.h"
#include "devservice/connectivity_target.h"
#include "devservice/time_server.h"
#include "win/dev_pc.h"

namespace vx::devservice {

// Where the simulated PC finds the time server (UDP 123) and the
// connectivity target (TCP 80 and 443, under each of its names).
inline constexpr const char* kPcTimeServerAddress = "216.239.35.0";
inline constexpr const char* kPcConnectivityAddress = "203.0.113.204";

// Code "pc_prepare_failed" with the Windows error number. A `browser` (a
// host path) becomes the PC's browser, started with each URL opened; a
// `webview` (a host program and its arguments) the renderer of its WebView2
// runtime; the `outside` services join the fixtures'.
Error PrepareSimulatedPc(const TimeServer& time, const ConnectivityTarget& target,
                         const std::vector<std::string>& target_names,
                         const std::string& browser = "",
                         const std::vector<win::DevPcService>& outside = {},
                         const std::vector<std::string>& webview = {});

}  // namespace vx::devservice
