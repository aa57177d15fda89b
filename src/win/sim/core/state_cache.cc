/*
 * Stamps a state file with its store count and host status, so that two stamps compare equal only
 * while no noted store or visible edit came between.
 */
#include "win/sim/core/state_cache.h"

#include <cerrno>

namespace vx::win::sim {

bool StateStamp::operator==(const StateStamp& o) const {
  auto same = [](const timespec& a, const timespec& b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
  };
  if (stores != o.stores || exists != o.exists) return false;
  if (!exists) return true;
  // An edit that keeps the size and puts mtim back still moves ctim.
  return dev == o.dev && ino == o.ino && size == o.size && same(mtim, o.mtim) && same(ctim, o.ctim);
}

std::optional<StateStamp> StampStateFile(const Machine& m, std::string_view name) {
  if (!m.store_counts.mapped()) return std::nullopt;
  StateStamp stamp;
  stamp.stores = m.store_counts.Of(name);
  struct stat st {};
  if (::stat(MachineFile(m, name).c_str(), &st) != 0) {
    // Something other than absence: nothing to trust.
    if (errno != ENOENT) return std::nullopt;
    // Absence gets a stamp too: absent at count 3 and at count 4 compares unequal.
    return stamp;
  }
  stamp.exists = true;
  stamp.dev = st.st_dev;
  stamp.ino = st.st_ino;
  stamp.size = st.st_size;
  stamp.mtim = st.st_mtim;
  stamp.ctim = st.st_ctim;
  return stamp;
}

void NoteStateStore(const Machine& m, std::string_view name) { m.store_counts.Raise(name); }

}  // namespace vx::win::sim
