// The machine's named mutexes for tests, kept in <machine>/named_objects.json
// with the processes that hold them.
//
// Faults (testing.h) match CreateMutexW by its name as given.
#pragma once

#include <string>
#include <vector>

#include "win/types.h"

namespace vx::win::sim {

struct NamedMutexRecord {
  std::string name;  // as its first creator gave it, "Local\" left out
  std::string sddl;  // its security as made ("" for the default)
  bool initially_owned = false;
  DWORD creator = 0;           // the process that made it
  std::vector<DWORD> holders;  // one process per open handle
};

// Those alive now, by name.
std::vector<NamedMutexRecord> NamedMutexes();

}  // namespace vx::win::sim
