// The interrupt context of a run mode: it ends on the interrupt or
// terminate signal, or once the optional limit has passed. One task takes
// the two signals with sigwait (BlockStopSignals keeps them from every
// other thread), so no handler runs on an arbitrary thread.
#pragma once

#include <functional>
#include <thread>

#include "base/context.h"

namespace vx::cmd {

class InterruptContext {
 public:
  // A zero limit is none. `on_signal`, when given, runs on the signal's
  // own task once a signal ended the context (not when the limit did).
  explicit InterruptContext(SteadyDuration limit = SteadyDuration::zero(),
                            std::function<void()> on_signal = {});
  ~InterruptContext();
  InterruptContext(const InterruptContext&) = delete;
  InterruptContext& operator=(const InterruptContext&) = delete;

  const Context& ctx() const { return ctx_; }

 private:
  Context ctx_;
  Canceller cancel_;
  Canceller limit_;
  std::jthread watcher_;
};

}  // namespace vx::cmd
