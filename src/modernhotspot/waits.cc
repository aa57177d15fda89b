/*
 * Pauses that end early with the context or, given a queue, with a change taken from it.
 */
#include "modernhotspot/waits.h"

#include "base/ticker.h"

namespace vx::modernhotspot {

Error WaitContext(const Context& ctx, SteadyDuration duration) {
  if (duration <= SteadyDuration::zero()) return {};
  return SleepFor(ctx, duration);
}

ProfileSignal WaitProfileSignal(const Context& ctx, ChangeQueue* changes, SteadyDuration duration) {
  if (changes == nullptr) return ProfileSignal{.error = WaitContext(ctx, duration)};
  // A negative duration becomes a wait of 0.
  auto got = changes->Receive(ctx, std::max(duration, SteadyDuration::zero()));
  if (got.ok()) return ProfileSignal{.generation = *got, .received = true};
  // Counts as an error only when ctx itself has ended.
  if (IsContextError(got.error()) && ctx.Done()) return ProfileSignal{.error = ctx.Err()};
  // Closed, or the time is up.
  return {};
}

}  // namespace vx::modernhotspot
