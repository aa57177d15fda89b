// A job object's state. Its members are host process groups: a member's
// group is joined while the member waits at its start gate, and whatever
// it starts later inherits the group, so ending the groups ends everything
// in the job.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <vector>

#include "win/types.h"

namespace vx::win::sim {

class ChildProcess;

class JobState {
 public:
  // Puts `child` (the caller holds its mu; it waits at its gate) into the
  // job's process group, or a new one when the job has none left. 0 or
  // an errno value.
  int Join(const std::shared_ptr<ChildProcess>& child);

  // Ends every process of the job; the members this process started
  // report `exit_code`.
  void EndAll(DWORD exit_code);

  bool kill_on_close() const;
  void set_kill_on_close(bool on);

 private:
  mutable std::mutex mu_;
  bool kill_on_close_ = false;
  std::vector<pid_t> groups_;
  std::vector<std::weak_ptr<ChildProcess>> members_;
};

}  // namespace vx::win::sim
