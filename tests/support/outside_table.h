// Declaring the outside world's services on the test's machine, in a file of
// its own so that tests which also include the host's socket headers can use
// it.
#pragma once

#include <cstdint>
#include <string>

namespace vx::testing {

// `address`:`port` (TCP, or UDP) answered by 127.0.0.1:`loopback_port`;
// `name` (optional) resolves to `address`.
void DeclareOutsideTcp(const std::string& address, std::uint16_t port, std::uint16_t loopback_port,
                       const std::string& name = "");
void DeclareOutsideUdp(const std::string& address, std::uint16_t port, std::uint16_t loopback_port);

}  // namespace vx::testing
