// The device coordinator: tracks the hotspot's clients during one device
// tracking lifecycle and describes every change as funnel events for the
// caller to relay ("hotspot_client_observed", "_joined", "_left" and
// "_count_changed"). Clients are known only by their salted device hash.
//
// Only a DHCP acknowledgement and the access point's list of authenticated
// peers make a client joined; weaker evidence only makes it observed. A
// device nothing has refreshed for the leave time-out expires at the next
// call that runs expiry (there is no timer). Durations use a steady clock,
// so a step of the wall clock never expires devices.
//
// Thread-safe: each call holds the coordinator's lock for its whole work on
// the table (hashing happens before it), so consecutive count events chain.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "base/result.h"
#include "devicefunnel/hasher.h"

namespace vx::devicefunnel {

using SteadyTime = std::chrono::steady_clock::time_point;
using SteadyNow = std::function<SteadyTime()>;

inline constexpr size_t kMaxTrackedDevices = 128;
inline constexpr size_t kMaxJoinedDevices = 64;
inline constexpr size_t kMaxSnapshotPeers = 64;
inline constexpr std::chrono::seconds kLeaveTimeout{60};
inline constexpr int64_t kMaxJoinLatencyMs = 600000;
inline constexpr int64_t kMaxActiveMs = 604800000;  // 7 days

// Refusal texts.
inline constexpr std::string_view kInvalidObservationSource = "invalid device observation source";
inline constexpr std::string_view kUntrustedJoinSource = "untrusted source cannot join a device";
inline constexpr std::string_view kInvalidLeaveReason = "invalid device leave reason";
inline constexpr std::string_view kObservationLimitReached = "device observation limit reached";
inline constexpr std::string_view kClientLimitReached = "device client limit reached";
inline constexpr std::string_view kPeerLimitExceeded = "authenticated peer limit exceeded";
inline constexpr std::string_view kSnapshotIncomplete = "authenticated peer snapshot incomplete";
inline constexpr std::string_view kCoordinatorRequiresHasher =
    "device coordinator requires a hasher";

// One funnel event of a change.
struct Event {
  std::string name;
  std::string device_hash;  // "" for "hotspot_client_count_changed"
  nlohmann::json attributes = nlohmann::json::object();
};

// The events of the changes a call made, and why it stopped when it did:
// events may come with an error, and describe what did happen before it.
struct Changes {
  std::vector<Event> events;
  Error error;
};

struct CoordinatorOptions {
  SteadyNow clock;  // default: the steady clock
  std::chrono::milliseconds leave_timeout = kLeaveTimeout;
};

class Coordinator {
 public:
  // "device coordinator requires a hasher" without one.
  static Result<std::unique_ptr<Coordinator>> New(std::shared_ptr<const Hasher> hasher,
                                                  CoordinatorOptions options = {});

  Coordinator(const Coordinator&) = delete;
  Coordinator& operator=(const Coordinator&) = delete;

  // A sighting from "dhcp_discover", "dhcp_ack", "authenticated_peer",
  // "data_plane" or "arp_fallback": a new device is observed; an observed
  // one is refreshed; a joined one is left as it is.
  Changes Observe(std::string_view mac, std::string_view source);
  // "dhcp_ack" or "authenticated_peer": observes a new device first, then
  // joins it (refreshes it when joined already).
  Changes Join(std::string_view mac, std::string_view source);
  // The access point's authenticated peers, at most 64 distinct: refreshes
  // the joined ones and joins the others. A peer missing from the list is
  // not made to leave; it expires.
  Changes ReconcileAuthenticatedPeers(std::span<const std::string> macs);
  // "dhcp_release", "idle_timeout", "peer_timeout" or "hotspot_stopped":
  // a joined device leaves; an observed or unknown one is unchanged.
  Changes Leave(std::string_view mac, std::string_view reason);
  // Every joined device leaves ("hotspot_stopped"), then the table is
  // emptied. No expiry pass.
  std::vector<Event> CloseAll();
  // The number of joined devices. No expiry pass.
  size_t ActiveCount();

 private:
  struct Device {
    SteadyTime observed_at;
    SteadyTime joined_at;
    SteadyTime last_seen;
    bool joined = false;
  };

  Coordinator(std::shared_ptr<const Hasher> hasher, CoordinatorOptions options);

  // Hashes `mac`, then under the lock runs an expiry pass and
  // `change(hash, now, changes)`.
  template <class Change>
  Changes ChangeDevice(std::string_view mac, const Change& change);
  void ExpireLocked(SteadyTime now, std::vector<Event>& out);
  void LeaveLocked(const std::string& hash, std::string_view reason, SteadyTime now,
                   std::vector<Event>& out);
  // Tracks a new device as observed; false at the tracking limit.
  bool ObserveNewLocked(const std::string& hash, std::string_view source, SteadyTime now,
                        std::vector<Event>& out);
  void JoinLocked(const std::string& hash, Device& device, std::string_view source, SteadyTime now,
                  std::vector<Event>& out);
  size_t ActiveCountLocked() const;

  const std::shared_ptr<const Hasher> hasher_;
  const SteadyNow now_;
  const std::chrono::milliseconds leave_timeout_;

  std::mutex mu_;
  std::unordered_map<std::string, Device> devices_;  // guarded by mu_; by device hash
};

}  // namespace vx::devicefunnel
