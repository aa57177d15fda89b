/*
 * Gathers stop signals and console events sent over a socket onto one background thread, which
 * passes each to the sink. The signal handler only writes a byte to a pipe; the thread polls that
 * pipe, a wake pipe and the current listening socket. ListenForConsoleEvents starts the thread
 * once, then hands it new sockets through the shared Listener under its mutex and wakes it.
 */
#include "win/sim/console/console_listener.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>

#include "win/console.h"
#include "win/process.h"
#include "win/sim/core/folder_socket.h"

namespace vx::win::sim {
namespace {

// Written by the signal handler, read by the listener.
int signal_pipe[2] = {-1, -1};

// May interrupt the thread at any point, so it makes only the async-signal-safe write call and
// leaves the real work to Run.
void OnStopSignal(int sig) {
  // write may change errno, which the interrupted code could be about to read.
  const int saved = errno;
  const char which = sig == SIGINT ? 'i' : 't';
  (void)!::write(signal_pipe[1], &which, 1);
  errno = saved;
}

sigset_t StopSignals() {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  return stops;
}

// Lives as long as the process: the thread is never joined.
struct Listener {
  std::mutex mu;
  ConsoleEventSink sink = nullptr;
  std::string folder;  // where it listens, guarded by mu
  UniqueFd next;       // a socket for the thread to take over, guarded by mu
  // The thread polls [0]; a byte written to [1] tells it that `next` holds a socket.
  int wake[2] = {-1, -1};
};

Listener& TheListener() {
  static Listener* listener = new Listener;
  return *listener;
}

void Accept(int listening, ConsoleEventSink sink) {
  UniqueFd conn(::accept4(listening, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
  if (!conn.valid()) return;
  // Blocking again: the answer is written whole once the handlers are done.
  ::fcntl(conn.get(), F_SETFL, 0);
  DWORD type = 0;
  // Waits at most a second for the full event type, so a silent or partial sender can't hold up
  // the thread for good; it is dropped without reaching the sink.
  if (!ReadExactly(conn.get(), &type, sizeof type, 1000)) return;
  // `conn` closes its own descriptor on return, so the sink gets a duplicate to answer on and
  // close later.
  sink(type, ::dup(conn.get()));
}

void Run(Listener* l) {
  const sigset_t stops = StopSignals();
  // The thread inherits the blocked mask set in Start and must lift it for itself, or the signals
  // would stay pending.
  pthread_sigmask(SIG_UNBLOCK, &stops, nullptr);
  UniqueFd listening;
  for (;;) {
    pollfd fds[3] = {{.fd = signal_pipe[0], .events = POLLIN, .revents = 0},
                     {.fd = l->wake[0], .events = POLLIN, .revents = 0},
                     {.fd = listening.get(), .events = POLLIN, .revents = 0}};
    // Until a socket has arrived only the two pipes are polled. On failure the loop starts over,
    // as `revents` can't be relied on.
    if (::poll(fds, listening.valid() ? 3 : 2, -1) < 0) continue;  // EINTR: a signal came
    ConsoleEventSink sink;
    {
      // Copied under the lock but called without it, so the sink never runs with the mutex held.
      std::lock_guard lock(l->mu);
      sink = l->sink;
    }
    if (fds[0].revents & POLLIN) {
      char which = 0;
      // The pipe doesn't block, so this reads until it is empty. Two SIGINTs that left two bytes
      // give two CTRL_C_EVENTs, and -1 says nobody waits for an answer.
      while (::read(signal_pipe[0], &which, 1) == 1) {
        sink(which == 'i' ? CTRL_C_EVENT : CTRL_BREAK_EVENT, -1);
      }
    }
    if (fds[1].revents & POLLIN) {
      char drop[16];
      // Drained before `next` is taken. In the other order, a socket handed over in between could
      // lose its wake byte and sit unnoticed.
      while (::read(l->wake[0], drop, sizeof drop) > 0) {
      }
      std::lock_guard lock(l->mu);
      if (l->next.valid()) listening = std::move(l->next);
    }
    if (listening.valid() && (fds[2].revents & POLLIN)) Accept(listening.get(), sink);
  }
}

std::string Start(Listener& l) {
  // The pipes must exist before the handlers are installed, as OnStopSignal writes to one.
  // O_NONBLOCK keeps that write from stalling and lets the draining loops in Run end.
  if (::pipe2(signal_pipe, O_CLOEXEC | O_NONBLOCK) != 0 ||
      ::pipe2(l.wake, O_CLOEXEC | O_NONBLOCK) != 0) {
    return std::string("console pipes: ") + std::strerror(errno);
  }
  struct sigaction on_stop = {};
  on_stop.sa_handler = OnStopSignal;
  sigemptyset(&on_stop.sa_mask);
  // Lets many interrupted system calls resume by themselves; poll isn't among them, which is why
  // Run retries it.
  on_stop.sa_flags = SA_RESTART;
  ::sigaction(SIGINT, &on_stop, nullptr);
  ::sigaction(SIGTERM, &on_stop, nullptr);
  const sigset_t stops = StopSignals();
  // Blocked before the thread is made, so that threads started later by the caller inherit the
  // mask.
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
  std::thread(Run, &l).detach();
  return "";
}

}  // namespace

// Clears only the remembered name, so the check for an unchanged folder fails next time. The old
// socket stays in use until another replaces it.
void ForgetConsoleFolder() {
  Listener& l = TheListener();
  std::lock_guard lock(l.mu);
  l.folder.clear();
}

std::string ListenForConsoleEvents(const std::string& machine_dir, ConsoleEventSink sink) {
  Listener& l = TheListener();
  static std::once_flag started;
  static std::string start_error;
  // Runs once per process. A failure is kept and returned to each later caller, without another
  // attempt.
  std::call_once(started, [&] { start_error = Start(l); });
  if (!start_error.empty()) return start_error;
  std::string error;
  std::lock_guard lock(l.mu);
  l.sink = sink;
  // The sink is already set at this point, so signals are delivered even without a machine.
  if (machine_dir.empty()) return "";
  const std::string folder = machine_dir + "/" + std::string(kConsoleFolder);
  if (l.folder == folder) return "";
  UniqueFd fd = ListenInFolder(folder, std::to_string(GetCurrentProcessId()), &error);
  // The folder and the thread's socket are still unchanged here, so after a failure the old one
  // goes on listening and a later call tries again.
  if (!fd.valid()) return error;
  l.folder = folder;
  l.next = std::move(fd);
  // The thread may be waiting in poll without a timeout, on a set that lacks the new socket; this
  // byte makes it come round and take `next`.
  const char wake = 1;
  (void)!::write(l.wake[1], &wake, 1);
  return "";
}

}  // namespace vx::win::sim
