// The DHCP server's addresses: 192.168.137.100 to .200 handed to clients by
// MAC text, lowest free first. A lease lasts the lease time (3600 s unless
// set) after its last acknowledgement, an offer 120 s from the client's
// latest ask (one back after its lease ran out too); expired leases are
// taken back only when no address is free, oldest first, so the order in
// which addresses are handed out does not change while the pool lasts. A
// declined address stays out of the pool for the lease time.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>

#include "base/context.h"
#include "wifi/dhcp/dhcpv4_message.h"

namespace vx::wifi {

struct LeasePoolOptions {
  std::uint8_t first = 100;
  std::uint8_t last = 200;
  SteadyDuration lease_time = std::chrono::seconds(3600);
  SteadyDuration offer_time = std::chrono::seconds(120);
};

// 192.168.137.x.
Ipv4Bytes HotspotAddress(std::uint8_t last_octet);

class LeasePool {
 public:
  explicit LeasePool(LeasePoolOptions options = {}) : options_(options) {}

  struct Choice {
    Ipv4Bytes address{};
    // The client whose expired lease made room, when one did.
    std::optional<std::string> reclaimed;
  };
  // The client's address, or a new one; nothing when the pool is spent.
  std::optional<Choice> LeaseFor(const std::string& mac, SteadyTime now);
  // Acknowledged: the lease runs for the lease time from `now`.
  void Acked(const std::string& mac, SteadyTime now);
  // Frees the client's address.
  void Release(const std::string& mac);
  // Frees it and keeps it out of the pool for the lease time.
  void Decline(const std::string& mac, SteadyTime now);

  std::optional<Ipv4Bytes> LeaseOf(const std::string& mac) const;

 private:
  struct Lease {
    std::uint8_t octet = 0;
    SteadyTime expires;
    bool acked = false;
  };
  // The caller holds mu_.
  bool Free(std::uint8_t octet, SteadyTime now) const;

  const LeasePoolOptions options_;
  mutable std::mutex mu_;
  std::map<std::string, Lease> leases_;          // guarded by mu_
  std::map<std::uint8_t, std::string> used_;     // guarded by mu_: octet to MAC
  std::map<std::uint8_t, SteadyTime> declined_;  // guarded by mu_: out until
};

}  // namespace vx::wifi
