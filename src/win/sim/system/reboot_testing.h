// Restarting the simulated PC, for tests: every process of the machine but
// the caller's own ends, then the moves and deletions listed for the next
// start are carried out in order (a folder that still holds something
// stays, as on Windows) and the list is cleared.
#pragma once

#include <string>

namespace vx::win::sim {

// "" or what went wrong.
std::string RebootMachine();

}  // namespace vx::win::sim
