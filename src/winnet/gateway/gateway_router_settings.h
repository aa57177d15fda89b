// The settings the gateway router owns, read, written and put back: IPv4
// forwarding of an interface, the TUN's interface metric and the system's
// IPEnableRouter. A restore touches a value only while it still holds what
// the router set; one someone else changed since is left alone and
// reported.
#pragma once

#include <cstdint>

#include "base/error.h"
#include "base/result.h"

namespace vx::winnet {

// The metric the router gives the TUN interface.
inline constexpr std::uint32_t kGatewayTunMetric = 1;

struct GatewayIPEnableRouter {
  std::uint32_t value = 0;  // 0 or 1
  bool present = false;
};

// An absent value reads as 0 and absent; a value above 1 is "invalid
// IPEnableRouter value"; a key that cannot be opened is an error.
Result<GatewayIPEnableRouter> ReadGatewayIPEnableRouter();
// As a REG_DWORD.
Error WriteGatewayIPEnableRouter(std::uint32_t value);
// Back to `old_present` and `old_value` when it still reads 1.
Error RestoreGatewayIPEnableRouter(bool old_present, std::uint32_t old_value);

// Forwarding of `index` back off when the router turned it on.
Error RestoreGatewayForwarding(std::uint32_t index, bool old_forwarding);
// The TUN's metric back to what it was while it is still manual 1. An
// automatic metric counts as restored once the row is automatic again,
// whatever number Windows computes for it.
Error RestoreGatewayTunMetric(std::uint32_t index, bool old_automatic, std::uint32_t old_metric);

}  // namespace vx::winnet
