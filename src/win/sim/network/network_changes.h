// The record change notifications are served from. Every store of the
// network model appends one line per changed interface row or route to
// <machine>/network-changes.log, numbered on from the last, so every
// process of the machine learns of every change, whichever process made
// it. The log is cut to its newer half when it grows past a bound.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "win/iphlpapi.h"
#include "win/sim/core/machine.h"
#include "win/sim/network/network_state.h"

namespace vx::win::sim {

enum class NetworkChangeKind : std::uint8_t { kInterface, kRoute };

// One changed row, named as the notification names it.
struct NetworkChange {
  std::uint64_t seq = 0;
  NetworkChangeKind kind = NetworkChangeKind::kRoute;
  MIB_NOTIFICATION_TYPE type = MibParameterNotification;
  ADDRESS_FAMILY family = AF_UNSPEC;
  NET_LUID luid;
  NET_IFINDEX index = 0;
  IP_ADDRESS_PREFIX destination;  // routes only
  SOCKADDR_INET next_hop;         // routes only
  friend bool operator==(const NetworkChange&, const NetworkChange&) = default;
};

// What changed from `before` to `after`: interface rows (one per adapter
// and bound family) added or changed, then routes removed, added or
// changed (each in table order), then interface rows removed.
std::vector<NetworkChange> DiffNetwork(const NetworkState& before, const NetworkState& after);

inline constexpr std::string_view kNetworkChangesFile = "network-changes.log";

// Numbers `changes` on from the last one and appends them; the caller holds
// the machine session. "" or what went wrong.
std::string AppendNetworkChanges(const Machine& m, std::vector<NetworkChange> changes);
// The number of the last change recorded, 0 before the first; the caller
// holds the machine session.
std::uint64_t LastNetworkChange(const Machine& m);

// Follows one machine folder's log without the machine lock: an appended
// line counts once its line feed is there, and a cut log replaces the file
// whole, so a reader never sees half a record.
class NetworkChangeReader {
 public:
  NetworkChangeReader(std::string machine_dir, std::uint64_t after);
  // The changes recorded since the last call (since `after` at first), in
  // order.
  std::vector<NetworkChange> ReadNew();

 private:
  std::string path_;
  std::uint64_t last_;
  // Where the previous read stopped, in the file it read.
  ino_t inode_ = 0;
  off_t offset_ = 0;
};

}  // namespace vx::win::sim
