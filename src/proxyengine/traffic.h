// Payload bytes of the flows that entered through the TUN, since the
// instance started: what "/connections" reports and the driver bills.
#pragma once

#include <atomic>
#include <cstdint>

namespace vx::proxyengine {

struct TrafficTotals {
  std::atomic<std::int64_t> upload{0};    // from the machine's applications outward
  std::atomic<std::int64_t> download{0};  // back to them
};

}  // namespace vx::proxyengine
