/*
 * Implements job objects by handing each job call to a JobState, which tracks host process groups
 * and the children that joined them. A child is assigned while it still waits at its start gate;
 * Join puts it into a group, and the child then keeps a reference to the job's state.
 * TerminateJobObject, or the destruction of a kill-on-close job, goes through EndAll, which
 * records exit codes and then kills the groups. Locks are taken in the order child, then job.
 */
#include "win/jobs.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <vector>

#include "win/errors.h"
#include "win/sim/core/errno_map.h"
#include "win/sim/core/handle_table.h"
#include "win/sim/core/session.h"
#include "win/sim/processes/job_state.h"
#include "win/sim/processes/process_children.h"

namespace vx::win {
namespace sim {

// With child 500 the job gets group 500, and child 501 joins it. Once both are gone, child 502
// meets EPERM there and starts group 502.
int JobState::Join(const std::shared_ptr<ChildProcess>& child) {
  std::lock_guard lock(mu_);
  // A group whose processes have all gone cannot be joined (EPERM); the
  // newest one is the likeliest to live.
  for (auto it = groups_.rbegin(); it != groups_.rend(); ++it) {
    if (::setpgid(child->pid, *it) == 0) {
      members_.push_back(child);
      return 0;
    }
    if (errno != EPERM) return errno;
  }
  // No recorded group could take the child, so it leads a new one whose id is its own pid.
  if (::setpgid(child->pid, child->pid) != 0) return errno;
  groups_.push_back(child->pid);
  members_.push_back(child);
  return 0;
}

// Codes are recorded before the kill, so whoever collects a member finds its code there. After
// EndAll(5) a member reports 5, unless an earlier termination had already set 2, which stays.
void JobState::EndAll(DWORD exit_code) {
  std::vector<pid_t> groups;
  std::vector<std::weak_ptr<ChildProcess>> members;
  {
    std::lock_guard lock(mu_);
    groups = groups_;
    members = members_;
  }
  // Not under the job's lock: joining takes the member's lock, then the
  // job's.
  for (const auto& weak : members) {
    if (auto member = weak.lock()) {
      std::lock_guard lock(member->mu);
      if (!member->reaped && !member->terminate_code) member->terminate_code = exit_code;
    }
  }
  for (pid_t group : groups) ::killpg(group, SIGKILL);
}

bool JobState::kill_on_close() const {
  std::lock_guard lock(mu_);
  return kill_on_close_;
}

void JobState::set_kill_on_close(bool on) {
  std::lock_guard lock(mu_);
  kill_on_close_ = on;
}

}  // namespace sim

namespace {

// The exit code of the processes a closing kill-on-close job ends.
constexpr DWORD kJobCloseExitCode = 1;

// Children hold the JobState and not this object, so running members don't delay the destructor
// that carries out kill-on-close.
class JobObject : public sim::KernelObject {
 public:
  JobObject() : state(std::make_shared<sim::JobState>()) {}
  ~JobObject() override {
    if (state->kill_on_close()) state->EndAll(kJobCloseExitCode);
  }
  std::shared_ptr<sim::JobState> state;
};

}  // namespace

WinResult<HANDLE> CreateJobObjectW() {
  sim::Session call = sim::BeginCall("CreateJobObjectW", "");
  if (call.error()) return {nullptr, call.error()};
  return {sim::AddHandle(std::make_shared<JobObject>()), 0};
}

DWORD SetInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS info_class,
                              const JOBOBJECT_EXTENDED_LIMIT_INFORMATION& info) {
  sim::Session call = sim::BeginCall("SetInformationJobObject", "");
  if (call.error()) return call.error();
  auto object = sim::FindHandleAs<JobObject>(job);
  if (!object) return ERROR_INVALID_HANDLE;
  if (info_class != JobObjectExtendedLimitInformation) return ERROR_INVALID_PARAMETER;
  // One unsupported bit refuses the whole call and leaves the earlier setting as it was; flags of
  // 0 turn kill-on-close off.
  if (info.BasicLimitInformation.LimitFlags & ~JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE) {
    return ERROR_NOT_SUPPORTED;
  }
  object->state->set_kill_on_close(info.BasicLimitInformation.LimitFlags &
                                   JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE);
  return 0;
}

DWORD AssignProcessToJobObject(HANDLE job, HANDLE process) {
  auto object = sim::FindHandleAs<JobObject>(job);
  auto target = sim::FindHandleAs<sim::ProcessObject>(process);
  sim::Session call = sim::BeginCall("AssignProcessToJobObject", sim::FaultArgumentOf(target));
  if (call.error()) return call.error();
  if (!object || !target) return ERROR_INVALID_HANDLE;
  sim::ChildProcess& child = *target->child;
  std::lock_guard lock(child.mu);
  // An ended child, one already in a job, and one past its gate are all refused. Holding the
  // child's lock through Join keeps these answers true until its job is set.
  if (child.ReapIfEnded() || child.job || !child.gate.valid()) return ERROR_ACCESS_DENIED;
  if (int err = object->state->Join(target->child)) return sim::WinErrorFromErrno(err);
  child.job = object->state;
  return 0;
}

DWORD TerminateJobObject(HANDLE job, UINT exit_code) {
  sim::Session call = sim::BeginCall("TerminateJobObject", "");
  if (call.error()) return call.error();
  auto object = sim::FindHandleAs<JobObject>(job);
  if (!object) return ERROR_INVALID_HANDLE;
  object->state->EndAll(exit_code);
  return 0;
}

}  // namespace vx::win
