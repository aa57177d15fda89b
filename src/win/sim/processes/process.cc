#include "win/process.h"

#include <unistd.h>

namespace vx::win {

// The host's process id is the machine's: every process of the machine is
// a host process.
DWORD GetCurrentProcessId() { return static_cast<DWORD>(::getpid()); }

}  // namespace vx::win
