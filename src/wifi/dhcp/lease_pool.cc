/*
 * Tracks which client holds which hotspot address, with one mutex over all the maps. A lease is
 * entered twice, by MAC and by octet, and both entries must change together or an octet could go
 * to two clients. LeaseFor makes or extends an offer, Acked gives it the full lease time, and
 * Release and Decline end it. Expiry by itself removes nothing.
 */
#include "wifi/dhcp/lease_pool.h"

#include <algorithm>
#include <tuple>

namespace vx::wifi {

Ipv4Bytes HotspotAddress(std::uint8_t last_octet) { return {192, 168, 137, last_octet}; }

bool LeasePool::Free(std::uint8_t octet, SteadyTime now) const {
  if (used_.count(octet) != 0) return false;
  auto d = declined_.find(octet);
  return d == declined_.end() || d->second <= now;
}

std::optional<LeasePool::Choice> LeasePool::LeaseFor(const std::string& mac, SteadyTime now) {
  std::lock_guard lk(mu_);
  // The later time wins: with 3000 s left, asking again leaves 3000 s; with 50 s left, it becomes
  // 120 s under the default options.
  if (auto it = leases_.find(mac); it != leases_.end()) {
    // A client still asking keeps its offer, and so does one back after its
    // acknowledged lease ran out: its address is held until it can request it.
    it->second.expires = std::max(it->second.expires, now + options_.offer_time);
    return Choice{HotspotAddress(it->second.octet), std::nullopt};
  }
  Choice choice;
  std::optional<std::uint8_t> octet;
  // The counter is an int because a std::uint8_t could not pass a `last` of 255, and the loop
  // would not end.
  for (int o = options_.first; o <= options_.last; ++o) {
    if (Free(static_cast<std::uint8_t>(o), now)) {
      octet = static_cast<std::uint8_t>(o);
      break;
    }
  }
  if (!octet) {
    // No address free: the lease that expired longest ago makes room (of
    // leases that expired together, the lowest address).
    const Lease* oldest = nullptr;
    const std::string* owner = nullptr;
    for (const auto& [m, lease] : leases_) {
      if (lease.expires > now) continue;
      if (oldest == nullptr ||
          std::tie(lease.expires, lease.octet) < std::tie(oldest->expires, oldest->octet)) {
        oldest = &lease;
        owner = &m;
      }
    }
    if (oldest == nullptr) return std::nullopt;
    // Octet and MAC are copied before the erasures, since both pointers lead into the map node
    // that is freed.
    octet = oldest->octet;
    choice.reclaimed = *owner;
    used_.erase(oldest->octet);
    leases_.erase(*owner);
  }
  declined_.erase(*octet);
  leases_[mac] = Lease{.octet = *octet, .expires = now + options_.offer_time};
  used_[*octet] = mac;
  choice.address = HotspotAddress(*octet);
  return choice;
}

void LeasePool::Acked(const std::string& mac, SteadyTime now) {
  std::lock_guard lk(mu_);
  auto it = leases_.find(mac);
  if (it == leases_.end()) return;
  it->second.acked = true;
  it->second.expires = now + options_.lease_time;
}

void LeasePool::Release(const std::string& mac) {
  std::lock_guard lk(mu_);
  auto it = leases_.find(mac);
  if (it == leases_.end()) return;
  used_.erase(it->second.octet);
  leases_.erase(it);
}

void LeasePool::Decline(const std::string& mac, SteadyTime now) {
  std::lock_guard lk(mu_);
  auto it = leases_.find(mac);
  if (it == leases_.end()) return;
  // With its lease gone, the octet cannot be reclaimed early either; only Free lets it back once
  // the time has passed.
  used_.erase(it->second.octet);
  declined_[it->second.octet] = now + options_.lease_time;
  leases_.erase(it);
}

std::optional<Ipv4Bytes> LeasePool::LeaseOf(const std::string& mac) const {
  std::lock_guard lk(mu_);
  auto it = leases_.find(mac);
  if (it == leases_.end()) return std::nullopt;
  return HotspotAddress(it->second.octet);
}

}  // namespace vx::wifi
