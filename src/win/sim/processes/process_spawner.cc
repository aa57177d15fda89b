#include "win/sim/processes/process_spawner.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "win/sim/core/env_lock.h"
#include "win/sim/processes/process_children.h"

extern char** environ;

namespace vx::win::sim {
namespace {

// What the forked child needs, prepared before the fork: after it, the
// child may only make async-signal-safe calls.
struct Prepared {
  const char* path;
  std::vector<char*> argv;
  int std_fds[3];
  int gate_fd;
  pid_t parent;
};

int HighCopy(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 10); }

[[noreturn]] void BecomeChild(const Prepared& p) {
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  for (int s = 1; s < NSIG; ++s) {
    if (s != SIGKILL && s != SIGSTOP) ::sigaction(s, &dfl, nullptr);
  }
  // Copies above the low numbers first, so that placing one cannot
  // overwrite another.
  int high[3];
  for (int i = 0; i < 3; ++i) high[i] = p.std_fds[i] >= 0 ? HighCopy(p.std_fds[i]) : -1;
  int gate = p.gate_fd >= 0 ? HighCopy(p.gate_fd) : -1;
  for (int i = 0; i < 3; ++i) {
    if (high[i] >= 0 && ::dup2(high[i], i) < 0) ::_exit(127);
  }
  if (gate >= 0) {
    if (::dup2(gate, 3) < 0) ::_exit(127);
    ::close_range(4, ~0U, 0);
    unsigned char go = 0;
    ssize_t n;
    do {
      n = ::read(3, &go, 1);
    } while (n < 0 && errno == EINTR);
    // The gate closed without a word: the parent let go or died.
    if (n != 1) ::_exit(1);
    if (go == kGateRunKilledWithParent) {
      ::prctl(PR_SET_PDEATHSIG, SIGKILL);
      // The parent died before that: end as its death would have ended it.
      if (::getppid() != p.parent) {
        ::kill(::getpid(), SIGKILL);
        ::_exit(1);
      }
    }
    ::close(3);
  } else {
    ::close_range(3, ~0U, 0);
  }
  ::execve(p.path, p.argv.data(), environ);
  ::_exit(127);
}

pid_t ForkNow(const Prepared& p) {
  // Children inherit the environment as it stands: no variable changes
  // while the fork copies it.
  std::lock_guard lock(EnvironmentMutex());
  pid_t pid = ::fork();
  if (pid == 0) BecomeChild(p);
  return pid < 0 ? -errno : pid;
}

class Spawner {
 public:
  // Null once it has been destroyed at exit.
  static Spawner* Get() {
    static Spawner spawner;
    return gone_.load(std::memory_order_acquire) ? nullptr : &spawner;
  }

  ~Spawner() {
    gone_.store(true, std::memory_order_release);
    {
      std::lock_guard lock(mu_);  // the loop is waiting or sees the stop
      thread_.request_stop();
    }
    cv_.notify_all();
    thread_.join();
  }

  pid_t Fork(const Prepared& p) {
    Request req{&p};
    std::unique_lock lock(mu_);
    queue_.push_back(&req);
    cv_.notify_all();
    cv_.wait(lock, [&] { return req.done; });
    return req.pid;
  }

 private:
  struct Request {
    const Prepared* plan;
    pid_t pid = 0;
    bool done = false;
  };

  Spawner() : thread_([this](std::stop_token st) { Run(st); }) {}

  void Run(std::stop_token st) {
    std::unique_lock lock(mu_);
    for (;;) {
      cv_.wait(lock, [&] { return st.stop_requested() || !queue_.empty(); });
      while (!queue_.empty()) {
        Request* req = queue_.front();
        queue_.pop_front();
        lock.unlock();
        pid_t pid = ForkNow(*req->plan);
        lock.lock();
        req->pid = pid;
        req->done = true;
        cv_.notify_all();
      }
      if (st.stop_requested()) return;
    }
  }

  static inline std::atomic<bool> gone_{false};
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<Request*> queue_;
  std::jthread thread_;  // last: started after the rest exists
};

}  // namespace

pid_t Spawn(const SpawnPlan& plan) {
  Prepared p{.path = plan.path.c_str(),
             .argv = {},
             .std_fds = {plan.std_fds[0], plan.std_fds[1], plan.std_fds[2]},
             .gate_fd = plan.gate_fd,
             .parent = ::getpid()};
  for (const std::string& a : plan.argv) p.argv.push_back(const_cast<char*>(a.c_str()));
  p.argv.push_back(nullptr);
  Spawner* spawner = Spawner::Get();
  // During exit there is no spawner thread left; the caller's thread is
  // then as long-lived as any.
  return spawner ? spawner->Fork(p) : ForkNow(p);
}

}  // namespace vx::win::sim
