#include "win/sim/network/machine_watch.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <utility>

namespace vx::win::sim {

// The stop signal exists before any thread does, so Cancel can write to it even if Start was never
// called.
MachineWatch::MachineWatch(std::string dir)
    : dir_(std::move(dir)), stop_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

void MachineWatch::Start(std::function<void()> step, std::chrono::milliseconds recheck) {
  worker_ = std::thread([this, step = std::move(step), recheck] { Run(step, recheck); });
}

void MachineWatch::Cancel() {
  cancelled_.store(true);
  std::uint64_t one = 1;
  (void)!::write(stop_.get(), &one, sizeof one);
  if (!worker_.joinable()) return;
  // A thread cannot join itself, so a step that cancels its own watch lets the thread go.
  if (worker_.get_id() == std::this_thread::get_id()) {
    worker_.detach();
  } else {
    worker_.join();
  }
}

void MachineWatch::Run(const std::function<void()>& step, std::chrono::milliseconds recheck) {
  // Without a watch the recheck period still wakes it.
  UniqueFd watch(::inotify_init1(IN_CLOEXEC | IN_NONBLOCK));
  // Set up before the first step, so a change made while that step runs is queued and wakes the
  // poll.
  if (watch.valid()) {
    (void)::inotify_add_watch(watch.get(), dir_.c_str(),
                              IN_MODIFY | IN_CLOSE_WRITE | IN_MOVED_TO | IN_CREATE);
  }
  while (!cancelled()) {
    step();
    pollfd fds[2] = {{.fd = stop_.get(), .events = POLLIN, .revents = 0},
                     {.fd = watch.get(), .events = POLLIN, .revents = 0}};
    if (::poll(fds, watch.valid() ? 2 : 1, static_cast<int>(recheck.count())) < 0 &&
        errno != EINTR) {
      return;
    }
    // The stop signal is not read back, so it stays raised.
    if (fds[0].revents != 0) return;
    // Events only wake the thread and their content is dropped; emptying the queue turns a burst
    // into one step.
    char events[4096];
    while (watch.valid() && ::read(watch.get(), events, sizeof events) > 0) {
    }
  }
}

}  // namespace vx::win::sim
