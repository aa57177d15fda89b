// A digest of what the programs change on the machine VX_SIM_MACHINE names
// and must put back: adapters and devices, addresses, routes, interface
// rows (forwarding, metrics), IPEnableRouter, services, the hosted
// network's and the Mobile Hotspot's state, sharing, firewall rules and
// UDP owners. Clocks, counters and stored hotspot settings are left out,
// and so are the services a caller names: two digests are equal exactly
// when a run left nothing of that kind behind.
#pragma once

#include <string>
#include <vector>

namespace vx::win::sim {

struct DigestOptions {
  // Services whose state is not compared (a service a run may start and
  // leave running).
  std::vector<std::string> services_left_out;
};

// Pretty JSON, keys sorted, so that a failing test can show the difference.
// "" when the machine cannot be read (the reason on standard error).
std::string MachineDigest(const DigestOptions& options = {});

}  // namespace vx::win::sim
