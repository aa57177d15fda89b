#include "vx-engine/interrupt_context.h"

#include <pthread.h>
#include <signal.h>

#include "vx-engine/entry.h"

namespace vx::cmd {
namespace {

sigset_t StopSignals() {
  sigset_t stops;
  sigemptyset(&stops);
  sigaddset(&stops, SIGINT);
  sigaddset(&stops, SIGTERM);
  return stops;
}

}  // namespace

void BlockStopSignals() {
  const sigset_t stops = StopSignals();
  pthread_sigmask(SIG_BLOCK, &stops, nullptr);
}

InterruptContext::InterruptContext(SteadyDuration limit, std::function<void()> on_signal) {
  BlockStopSignals();
  auto [signalled, cancel] = WithCancel(Context());
  cancel_ = std::move(cancel);
  ctx_ = signalled;
  if (limit > SteadyDuration::zero()) {
    auto [limited, limit_cancel] = WithTimeout(signalled, limit);
    ctx_ = limited;
    limit_ = std::move(limit_cancel);
  }
  watcher_ = std::jthread([this, on_signal = std::move(on_signal)](std::stop_token stop) {
    const sigset_t stops = StopSignals();
    int sig = 0;
    sigwait(&stops, &sig);
    if (stop.stop_requested()) return;
    cancel_.Cancel();
    if (on_signal) on_signal();
  });
}

InterruptContext::~InterruptContext() {
  // The watcher leaves on a signal of our own when no one interrupted.
  watcher_.request_stop();
  pthread_kill(watcher_.native_handle(), SIGTERM);
  watcher_.join();
}

}  // namespace vx::cmd
