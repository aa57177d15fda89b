// The headset taking its lease on the hosted network from the program's
// DHCP server: a scripted client on the simulated sockets of the process
// that runs the server, DISCOVER to ACK, after which the station has the
// leased address (stations_testing.h).
#pragma once

#include <cstdint>
#include <string>

#include "base/result.h"

namespace vx::wifi::e2e {

struct HeadsetLease {
  std::string address;
  std::string mask;
  std::string router;
  std::string dns;
  std::int64_t lease_seconds = 0;
};

// `station` joined the hosted network with `mac` ("2c-26-17-0a-0b-0c").
Result<HeadsetLease> LeaseFromHostedNetwork(const std::string& station, const std::string& mac);

}  // namespace vx::wifi::e2e
