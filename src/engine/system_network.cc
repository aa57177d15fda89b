#include "engine/system_network.h"

namespace vx::engine {
namespace {

// The Windows layer has no socket calls yet: until it does, names do not
// resolve and no port reads as taken.
class UnavailableResolver final : public ProxyEndpointResolver {
 public:
  LookupResult LookupNetIP(const Context&, std::string_view, std::string_view host) override {
    return {.error = MakeError("resolver_unavailable", std::string("lookup ") + std::string(host) +
                                                           ": name resolution is not available")};
  }
};

class UnavailablePorts final : public LoopbackPorts {
 public:
  bool PortInUse(std::string_view, SteadyDuration) override { return false; }
  ReservedPort ReserveFreePort(const IpAddress&) override {
    return {.listen_error =
                MakeError("ports_unavailable", "listening on a loopback port is not available")};
  }
};

}  // namespace

std::shared_ptr<ProxyEndpointResolver> SystemEndpointResolver() {
  return std::make_shared<UnavailableResolver>();
}

std::shared_ptr<LoopbackPorts> SystemLoopbackPorts() {
  return std::make_shared<UnavailablePorts>();
}

}  // namespace vx::engine
