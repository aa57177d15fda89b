// The platform's limits and periods, named so that a test can shorten the
// long ones. The defaults are the platform's own.
#pragma once

#include <chrono>

#include "base/context.h"

namespace vx::modernhotspot::winrt {

using namespace std::chrono_literals;

// Between two status reads of an asynchronous operation.
inline constexpr SteadyDuration kAsyncPoll = 50ms;
// The waits between activation attempts on CO_E_SERVER_STOPPING.
inline constexpr SteadyDuration kActivationRetryDelays[] = {100ms, 250ms};

struct Timing {
  // How long an asynchronous wait keeps polling after its one Cancel
  // before it gives up on an operation that Windows never ends.
  SteadyDuration cancel_grace = 5s;
  // How long the caller of a Windows Runtime call waits for its worker once
  // its context has ended; the worker then finishes alone.
  SteadyDuration runner_grace = 6s;
  // The wait of PrepareStartRecovery and its poll.
  SteadyDuration start_recovery_wait = 5s;
  SteadyDuration start_recovery_poll = 200ms;
  // The stop that rolls back a start whose result did not prove it.
  SteadyDuration rollback_stop_timeout = 10s;
  // The poll of the wait for a tethering state.
  SteadyDuration manager_state_poll = 100ms;
  // The removal of a network status registration.
  SteadyDuration subscription_close_deadline = 3s;
};

}  // namespace vx::modernhotspot::winrt
