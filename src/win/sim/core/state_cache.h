// What a family keeps in this process of a state file it read or wrote, so
// that a call reads and parses the file again only when some process has
// changed it since. A file counts as unchanged while its stamp is: its
// count of stores (store_counts.h) and the host's identity of it (inode,
// size, times), which also sees a file someone edited by hand. Callers hold
// the machine session.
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

template <class State>
class KeptState {
 public:
  // What was kept, when the file is still as stamped then; otherwise null.
  const State* Find(const std::optional<StateStamp>& now) const {
    return state_ && now && stamp_ == *now ? &*state_ : nullptr;
  }
  void Keep(const std::optional<StateStamp>& stamp, const State& state) {
    if (!stamp) return Forget();
    stamp_ = *stamp;
    state_ = state;
  }
  void Forget() { state_.reset(); }

 private:
  StateStamp stamp_;
  std::optional<State> state_;
};

// The family's kept copy of its file `State` for `m`; the caller holds the
// session.
template <class State>
KeptState<State>& KeptStateOf(const Machine& m) {
  return MachineCache<KeptState<State>>(m);
}

}  // namespace vx::win::sim
