// Whether a state file a process read or wrote is still as it was, so that
// a call reads and parses it again only when some process has changed it
// since (state_journal.h keeps what was read). A file counts as unchanged
// while its stamp is: its count of stores (store_counts.h) and the host's
// identity of it (inode, size, times), which also sees a file someone
// edited by hand. Callers hold the machine session.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <optional>
#include <string_view>

#include "win/sim/core/machine.h"

namespace vx::win::sim {

struct StateStamp {
  std::uint64_t stores = 0;
  bool exists = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtim{};
  timespec ctim{};

  bool operator==(const StateStamp& o) const;
};

// State file `name` of `m` as it is now; nullopt when nothing may be kept
// of it (a machine being made keeps no counts).
std::optional<StateStamp> StampStateFile(const Machine& m, std::string_view name);
// Raises the count of `name`, before the store: a store killed halfway
// leaves no process trusting what it kept.
void NoteStateStore(const Machine& m, std::string_view name);

}  // namespace vx::win::sim
