// getenv/setenv are not safe against each other across threads: every read
// or change of this process's environment by the sim takes this mutex.
#pragma once

#include <mutex>

namespace vx::win::sim {

std::mutex& EnvironmentMutex();

}  // namespace vx::win::sim
