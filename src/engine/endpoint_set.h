// The proxy servers a configuration names, resolved: a sorted set of
// (address, port) pairs without duplicates and its SHA-256, which the
// hotspot controller pins routes to before the proxy engine starts.
#pragma once

#include <compare>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/ip_address.h"

namespace vx::engine {

struct AddrPort {
  IpAddress addr;
  uint16_t port = 0;

  // IPv4 before IPv6, then by the address's value, then by port.
  friend auto operator<=>(const AddrPort&, const AddrPort&) = default;
  friend bool operator==(const AddrPort&, const AddrPort&) = default;
};

class EndpointSet {
 public:
  // The empty set (its hash is SHA-256 of nothing).
  EndpointSet();

  std::vector<AddrPort> AddrPorts() const { return addr_ports_; }
  const std::string& Hash() const { return hash_; }
  size_t Len() const { return addr_ports_.size(); }

 private:
  friend EndpointSet NewEndpointSet(const std::set<AddrPort>& pairs);
  EndpointSet(std::vector<AddrPort> addr_ports, std::string hash)
      : addr_ports_(std::move(addr_ports)), hash_(std::move(hash)) {}

  std::vector<AddrPort> addr_ports_;
  std::string hash_;  // 64 lower-case hex digits
};

// The pairs in order; the hash covers, per pair, one byte with the
// address's length (4 or 16), its bytes and the port, most significant
// byte first.
EndpointSet NewEndpointSet(const std::set<AddrPort>& pairs);

}  // namespace vx::engine
