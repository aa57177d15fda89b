/*
 * Holds an endpoint's options and bound address behind one mutex and hands them out as copies, so
 * a receive can read them while another call replaces them.
 */
#include "win/sim/sockets/datagram_endpoint.h"

#include <atomic>

#include "win/sim/network/host_inet.h"

namespace vx::win::sim {
namespace {

std::atomic<std::uint64_t> g_next_serial{1};

}  // namespace

DatagramEndpoint::DatagramEndpoint() : serial(g_next_serial.fetch_add(1)) {}

EndpointOptions DatagramEndpoint::Options() const {
  std::lock_guard lk(mu_);
  return options_;
}

void DatagramEndpoint::SetOptions(const EndpointOptions& options) {
  std::lock_guard lk(mu_);
  options_ = options;
}

std::optional<SOCKADDR_INET> DatagramEndpoint::Bound() const {
  std::lock_guard lk(mu_);
  return bound_;
}

void DatagramEndpoint::SetBound(const SOCKADDR_INET& name) {
  std::lock_guard lk(mu_);
  bound_ = name;
}

std::string DatagramEndpoint::BoundText() const {
  // Bound() locks mu_ itself, so this must not hold it: std::mutex is not recursive.
  std::optional<SOCKADDR_INET> b = Bound();
  if (!b) return {};
  return HostIpv4Text(b->sin_addr) + ":" + std::to_string(PortFromNetwork(b->sin_port));
}

}  // namespace vx::win::sim
