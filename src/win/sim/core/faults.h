// The fault table in <machine>/faults.json, obeyed by every process of the
// machine. Callers hold the machine session.
#pragma once

#include <string_view>

#include "win/sim/core/machine.h"
#include "win/sim/core/testing.h"

namespace vx::win::sim {

struct FaultHit {
  bool matched = false;
  DWORD error = 0;
  bool hold = false;
  int delay_ms = 0;
};

// The first fault declared for `function` whose argument matches (without
// regard to case, '/' taken as '\'); spends one of its calls.
FaultHit TakeFault(const Machine& m, std::string_view function, std::string_view argument);
std::string AddFault(const Machine& m, const Fault& fault);
std::string RemoveFaults(const Machine& m);

}  // namespace vx::win::sim
