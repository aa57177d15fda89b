// The machine the engine tests run on, declared in a file of its own so
// that tests which also include the host's socket headers (the HTTP
// client) can use it: a laptop whose default route leaves through Wi-Fi,
// and outside services answered on loopback.
#pragma once

#include <cstdint>
#include <string>

namespace vx::proxyengine::testing {

void MakeLaptopMachine();
// `address`:`port` (TCP, or UDP) answered by 127.0.0.1:`loopback_port`;
// `name` (optional) resolves to `address`.
void DeclareOutsideTcp(const std::string& address, std::uint16_t port, std::uint16_t loopback_port,
                       const std::string& name = "");
void DeclareOutsideUdp(const std::string& address, std::uint16_t port, std::uint16_t loopback_port);

}  // namespace vx::proxyengine::testing
