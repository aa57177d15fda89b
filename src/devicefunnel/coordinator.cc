/*
 * Keeps a table of devices by hash and turns sightings, joins and leaves into events. Calls that
 * take addresses hash them before locking mu_, then read the clock once and change the table
 * through the methods ending in Locked, which expect that lock and append events in the order
 * things happen. A device goes from absent to observed to joined; leaving or expiring erases it,
 * so it has to be observed again to return. Observe, Join and Leave run expiry before their own
 * change, while ReconcileAuthenticatedPeers refreshes the listed joined devices first.
 */
#include "devicefunnel/coordinator.h"

#include <algorithm>
#include <unordered_set>

namespace vx::devicefunnel {
namespace {

constexpr std::string_view kObservationSources[] = {
    "dhcp_discover", "dhcp_ack", "authenticated_peer", "data_plane", "arp_fallback"};
constexpr std::string_view kJoinSources[] = {"dhcp_ack", "authenticated_peer"};
constexpr std::string_view kLeaveReasons[] = {"dhcp_release", "idle_timeout", "peer_timeout",
                                              "hotspot_stopped"};

bool OneOf(std::span<const std::string_view> words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

Error Refuse(std::string_view text) { return MakeError("device_coordinator", std::string(text)); }

// Whole milliseconds of `d`, clamped to 0..max.
int64_t BoundedMilliseconds(SteadyTime::duration d, int64_t max) {
  if (d <= SteadyTime::duration::zero()) return 0;
  const int64_t ms = std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
  return std::min(ms, max);
}

Event CountEvent(size_t previous, size_t now) {
  return {.name = "hotspot_client_count_changed",
          .device_hash = "",
          .attributes = {{"previous_count", static_cast<int64_t>(previous)},
                         {"client_count", static_cast<int64_t>(now)}}};
}

}  // namespace

Result<std::unique_ptr<Coordinator>> Coordinator::New(std::shared_ptr<const Hasher> hasher,
                                                      CoordinatorOptions options) {
  if (!hasher) return Refuse(kCoordinatorRequiresHasher);
  return std::unique_ptr<Coordinator>(new Coordinator(std::move(hasher), std::move(options)));
}

Coordinator::Coordinator(std::shared_ptr<const Hasher> hasher, CoordinatorOptions options)
    : hasher_(std::move(hasher)),
      now_(options.clock ? std::move(options.clock) : SteadyNow(&std::chrono::steady_clock::now)),
      leave_timeout_(options.leave_timeout) {}

size_t Coordinator::ActiveCountLocked() const {
  return static_cast<size_t>(std::count_if(devices_.begin(), devices_.end(),
                                           [](const auto& entry) { return entry.second.joined; }));
}

void Coordinator::ExpireLocked(SteadyTime now, std::vector<Event>& out) {
  // The hashes are copied out first: erasing during the walk would invalidate the loop's iterator,
  // and LeaveLocked still needs the hash once its entry is gone.
  std::vector<std::string> expired;
  for (const auto& [hash, device] : devices_) {
    // The limit itself counts: with the default of 60 s, a device last seen exactly 60 s ago
    // expires.
    if (now - device.last_seen >= leave_timeout_) expired.push_back(hash);
  }
  for (const std::string& hash : expired) {
    if (devices_.at(hash).joined) {
      LeaveLocked(hash, "peer_timeout", now, out);
    } else {
      // A device that never joined goes without an event, since the joined count stays the same.
      devices_.erase(hash);
    }
  }
}

// Erases a joined device and reports the leave and the new count; otherwise does nothing. `hash`
// must not refer to the key inside devices_, because it is read after the erase.
void Coordinator::LeaveLocked(const std::string& hash, std::string_view reason, SteadyTime now,
                              std::vector<Event>& out) {
  auto it = devices_.find(hash);
  if (it == devices_.end() || !it->second.joined) return;
  // Count and join time are taken before the erase: the count must still include this device, so
  // that 3 joined is reported as 3 to 2.
  const size_t joined = ActiveCountLocked();
  const SteadyTime joined_at = it->second.joined_at;
  devices_.erase(it);
  out.push_back(
      {.name = "hotspot_client_left",
       .device_hash = hash,
       .attributes = {{"leave_reason", std::string(reason)},
                      {"active_ms", BoundedMilliseconds(now - joined_at, kMaxActiveMs)}}});
  out.push_back(CountEvent(joined, joined - 1));
}

bool Coordinator::ObserveNewLocked(const std::string& hash, std::string_view source, SteadyTime now,
                                   std::vector<Event>& out) {
  // Observed devices fill the 128 places as well as joined ones, so a full table refuses a new
  // device until another leaves or expires.
  if (devices_.size() >= kMaxTrackedDevices) return false;
  devices_.emplace(hash, Device{.observed_at = now, .joined_at = {}, .last_seen = now});
  out.push_back({.name = "hotspot_client_observed",
                 .device_hash = hash,
                 .attributes = {{"source", std::string(source)},
                                {"client_count", static_cast<int64_t>(ActiveCountLocked())}}});
  return true;
}

void Coordinator::JoinLocked(const std::string& hash, Device& device, std::string_view source,
                             SteadyTime now, std::vector<Event>& out) {
  // Counted before the flag is set; afterwards the device would count itself, and a change from 2
  // to 3 would be reported as 3 to 4.
  const size_t joined = ActiveCountLocked();
  device.joined = true;
  device.joined_at = now;
  device.last_seen = now;
  out.push_back({.name = "hotspot_client_joined",
                 .device_hash = hash,
                 .attributes = {{"source", std::string(source)},
                                {"join_latency_ms", BoundedMilliseconds(now - device.observed_at,
                                                                        kMaxJoinLatencyMs)}}});
  out.push_back(CountEvent(joined, joined + 1));
}

template <class Change>
Changes Coordinator::ChangeDevice(std::string_view mac, const Change& change) {
  auto hash = hasher_->HashMAC(mac);
  if (!hash.ok()) return {{}, hash.error()};

  Changes changes;
  std::lock_guard lock(mu_);
  const SteadyTime now = now_();
  // Expiry comes first, so late evidence does not revive a device. With the default time-out, a
  // Join 60 s after the only joined device was last seen gives left, count 1 to 0, observed,
  // joined, count 0 to 1.
  ExpireLocked(now, changes.events);
  change(*hash, now, changes);
  return changes;
}

Changes Coordinator::Observe(std::string_view mac, std::string_view source) {
  if (!OneOf(kObservationSources, source)) return {{}, Refuse(kInvalidObservationSource)};
  return ChangeDevice(mac, [&](const std::string& hash, SteadyTime now, Changes& changes) {
    auto it = devices_.find(hash);
    if (it == devices_.end()) {
      if (!ObserveNewLocked(hash, source, now, changes.events)) {
        changes.error = Refuse(kObservationLimitReached);
      }
    } else if (!it->second.joined) {
      it->second.last_seen = now;  // a joined device is kept alive only by trusted sources
    }
  });
}

Changes Coordinator::Join(std::string_view mac, std::string_view source) {
  if (!OneOf(kJoinSources, source)) return {{}, Refuse(kUntrustedJoinSource)};
  return ChangeDevice(mac, [&](const std::string& hash, SteadyTime now, Changes& changes) {
    if (!devices_.contains(hash) && !ObserveNewLocked(hash, source, now, changes.events)) {
      changes.error = Refuse(kObservationLimitReached);
      return;
    }
    Device& device = devices_.at(hash);
    device.last_seen = now;
    if (device.joined) return;
    // With 64 joined, a device observed just above stays in the table as observed, and its event
    // goes out together with the error.
    if (ActiveCountLocked() >= kMaxJoinedDevices) {
      changes.error = Refuse(kClientLimitReached);
      return;
    }
    JoinLocked(hash, device, source, now, changes.events);
  });
}

Changes Coordinator::ReconcileAuthenticatedPeers(std::span<const std::string> macs) {
  bool incomplete = false;
  std::vector<std::string> hashes;
  std::unordered_set<std::string> seen;
  for (const std::string& mac : macs) {
    auto hash = hasher_->HashMAC(mac);
    if (!hash.ok()) {
      incomplete = true;
      continue;
    }
    if (seen.insert(*hash).second) hashes.push_back(std::move(*hash));
  }
  // Distinct readable addresses are what counts: 70 entries with 6 repeats pass. A refusal here
  // leaves the table as it was.
  if (hashes.size() > kMaxSnapshotPeers) return {{}, Refuse(kPeerLimitExceeded)};

  Changes changes;
  std::lock_guard lock(mu_);
  const SteadyTime now = now_();
  // Done before expiry, so a listed joined peer stays even after a silence longer than the
  // time-out. A peer that is only observed is not refreshed here: once timed out, it is dropped by
  // the expiry pass and starts again with a join latency of 0.
  for (const std::string& hash : hashes) {
    if (auto it = devices_.find(hash); it != devices_.end() && it->second.joined) {
      it->second.last_seen = now;
    }
  }
  // A snapshot that misses a peer it could not read must not make that
  // peer expire.
  if (!incomplete) ExpireLocked(now, changes.events);
  for (const std::string& hash : hashes) {
    auto it = devices_.find(hash);
    if (it != devices_.end() && it->second.joined) continue;
    if (it == devices_.end()) {
      if (!ObserveNewLocked(hash, "authenticated_peer", now, changes.events)) {
        // A full table skips just this peer; the rest of the list is still handled, and the error
        // is set at the end.
        incomplete = true;
        continue;
      }
      it = devices_.find(hash);
    }
    if (ActiveCountLocked() < kMaxJoinedDevices) {
      JoinLocked(hash, it->second, "authenticated_peer", now, changes.events);
    } else {
      incomplete = true;
    }
  }
  if (incomplete) changes.error = Refuse(kSnapshotIncomplete);
  return changes;
}

Changes Coordinator::Leave(std::string_view mac, std::string_view reason) {
  if (!OneOf(kLeaveReasons, reason)) return {{}, Refuse(kInvalidLeaveReason)};
  return ChangeDevice(mac, [&](const std::string& hash, SteadyTime now, Changes& changes) {
    LeaveLocked(hash, reason, now, changes.events);
  });
}

std::vector<Event> Coordinator::CloseAll() {
  std::vector<Event> events;
  std::lock_guard lock(mu_);
  const SteadyTime now = now_();
  std::vector<std::string> joined;
  for (const auto& [hash, device] : devices_) {
    if (device.joined) joined.push_back(hash);
  }
  // Each leave reports its own count change, so two joined devices give 2 to 1 and then 1 to 0.
  // Devices only observed are cleared below without an event.
  for (const std::string& hash : joined) LeaveLocked(hash, "hotspot_stopped", now, events);
  devices_.clear();
  return events;
}

size_t Coordinator::ActiveCount() {
  std::lock_guard lock(mu_);
  return ActiveCountLocked();
}

}  // namespace vx::devicefunnel
