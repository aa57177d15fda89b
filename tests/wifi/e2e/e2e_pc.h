// The PC of the end-to-end tests, on the machine VX_SIM_MACHINE names:
// Ethernet on its LAN with the default route, a Wi-Fi adapter that can host
// the hosted network (its virtual adapter present, down until it runs) and
// the Mobile Hotspot, the WLAN service and SharedAccess running (the
// latter holding the DHCP port), and nothing of the program's yet.
#pragma once

#include <cstdint>
#include <string>

#include "win/sim/network/network_testing.h"

namespace vx::wifi::e2e {

inline constexpr const char* kLanAddress = "192.168.50.20";
inline constexpr const char* kLanRouter = "192.168.50.1";
// The address the hosted network's adapter has before anyone sets one.
inline constexpr const char* kHostedAutoAddress = "169.254.77.10";

struct PcOptions {
  // The hosted network's adapter index (0: the next free one); a test with
  // a real DHCP client gives it the namespace's hotspot interface index.
  std::uint32_t hosted_index = 0;
};

struct Pc {
  win::sim::AdapterIdentity ethernet;
  win::sim::AdapterIdentity wifi;
  win::sim::AdapterIdentity hosted;
};

Pc MakePc(const PcOptions& options = {});

}  // namespace vx::wifi::e2e
