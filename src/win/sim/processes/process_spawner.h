// Forks the host processes behind CreateProcessW. The fork happens on one
// thread that lives as long as this process: a child told to die with its
// parent (PR_SET_PDEATHSIG) then dies with the process, not with whichever
// thread happened to start it.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace vx::win::sim {

struct SpawnPlan {
  std::string path;               // the host file to execute
  std::vector<std::string> argv;  // argv[0] included
  // The child's standard input, output and error: these descriptors, or
  // -1 for the caller's own.
  int std_fds[3] = {-1, -1, -1};
  // The child's end of its start gate, or -1 to execute at once.
  int gate_fd = -1;
};

// The new process id, or -errno. The environment is this process's at the
// moment of the fork.
pid_t Spawn(const SpawnPlan& plan);

}  // namespace vx::win::sim
