// The interrupt context of a run mode: it ends on the interrupt or
// terminate signal (the console's Ctrl+C and Ctrl+Break; its close, log-off
// and shutdown count as the terminate signal when no exit hook took them),
// or once the optional limit has passed.
//
// Every interrupt context of the process hears the console through one
// handler, the process's oldest, so that an exit hook added later
// (exit_hook.h) sees the console's events first, whatever the order in
// which a mode makes the two.
#pragma once

#include <functional>
#include <memory>
#include <thread>

#include "base/context.h"

namespace vx::cmd {

// Adds the one handler all interrupt contexts hear (once per process; later
// calls do nothing). The program calls it before it starts any thread: from
// then on only the console's own thread takes the two signals.
void InstallInterruptRelay();

class InterruptContext {
 public:
  // A zero limit is none. `on_signal`, when given, runs on a task of its
  // own once a signal ended the context (not when the limit did).
  explicit InterruptContext(SteadyDuration limit = SteadyDuration::zero(),
                            std::function<void()> on_signal = {});
  ~InterruptContext();
  InterruptContext(const InterruptContext&) = delete;
  InterruptContext& operator=(const InterruptContext&) = delete;

  const Context& ctx() const { return ctx_; }

 private:
  Context signalled_;
  std::shared_ptr<Canceller> signal_;
  Context ctx_;
  Canceller limit_;
  std::jthread watcher_;
};

}  // namespace vx::cmd
