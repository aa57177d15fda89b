// The loopback ports the proxy engine's local API may take: whether one is
// taken, and a free one the system picks.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/ip_address.h"

namespace vx::engine {

// A port the system assigned, already released again; or why not.
struct ReservedPort {
  uint16_t port = 0;
  Error listen_error;   // the listener could not be made
  Error release_error;  // it could not be closed
};

class LoopbackPorts {
 public:
  virtual ~LoopbackPorts() = default;
  // A TCP connection to host:port succeeds within `limit` (it is closed at
  // once). Any failure or time-out reads as free.
  virtual bool PortInUse(std::string_view address, SteadyDuration limit) = 0;
  // Listens on `host` with port 0 and closes the listener again.
  virtual ReservedPort ReserveFreePort(const IpAddress& host) = 0;
};

}  // namespace vx::engine
