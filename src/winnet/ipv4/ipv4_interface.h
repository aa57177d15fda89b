// One interface's IPv4 row: forwarding and the interface metric. Windows
// failures come back as the Windows error itself.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "base/result.h"
#include "win/iphlpapi.h"

namespace vx::winnet {

Result<win::MIB_IPINTERFACE_ROW> GetIPv4InterfaceEntryNative(std::uint32_t index);
Error SetIPv4InterfaceEntryNative(const win::MIB_IPINTERFACE_ROW& row);

// Read, change, write back: every other field goes back as it was read
// (SitePrefixLength cleared, as Windows refuses IPv4 rows that carry one).
Error SetIPv4InterfaceForwardingNative(std::uint32_t index, bool on);
// With `automatic` the metric is left as read and Windows computes it.
Error SetIPv4InterfaceMetricNative(std::uint32_t index, bool automatic, std::uint32_t metric);

}  // namespace vx::winnet
