// The children this process started. Each is a host process; its process
// and thread handles share one record, which also knows the job it joined.
//
// A child made with CREATE_SUSPENDED is a forked host process that waits
// at its start gate (a socket) before it executes its program; resuming
// sends it one byte, closing the gate without one ends it.
#pragma once

#include <sys/types.h>

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "win/sim/core/handle_table.h"
#include "win/sim/core/unique_fd.h"
#include "win/types.h"

namespace vx::win::sim {

class JobState;

// What the start gate's byte tells the child.
inline constexpr unsigned char kGateRun = 0;
inline constexpr unsigned char kGateRunKilledWithParent = 1;

class ChildProcess {
 public:
  ChildProcess(pid_t pid, UniqueFd pidfd, UniqueFd gate, std::string image)
      : pid(pid), pidfd(std::move(pidfd)), image(std::move(image)), gate(std::move(gate)) {}
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  const pid_t pid;
  const UniqueFd pidfd;     // readable once the process has ended
  const std::string image;  // the application name it was started by

  std::mutex mu;
  // Guarded by mu.
  UniqueFd gate;  // open while the child waits suspended
  std::shared_ptr<JobState> job;
  std::optional<DWORD> terminate_code;  // asked for by a termination
  bool reaped = false;
  DWORD exit_code = 0;

  // Collects the exit status if the process has ended; true once it has.
  // The caller holds mu.
  bool ReapIfEnded();
};

class ProcessObject : public KernelObject {
 public:
  explicit ProcessObject(std::shared_ptr<ChildProcess> child) : child(std::move(child)) {}
  std::shared_ptr<ChildProcess> child;
  std::string FaultArgument() const override { return child->image; }
};

class ThreadObject : public KernelObject {
 public:
  explicit ThreadObject(std::shared_ptr<ChildProcess> child) : child(std::move(child)) {}
  std::shared_ptr<ChildProcess> child;
  std::string FaultArgument() const override { return child->image; }
};

// Collects the exit status of children whose handles were all closed
// before they ended, so that none stays a zombie for long.
void ReapStrayChildren();

}  // namespace vx::win::sim
