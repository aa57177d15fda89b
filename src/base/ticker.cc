/*
 * Waits on a context until a point of the steady clock, once or along a grid of ticks. A Ticker's
 * Wait moves the stored tick on only after reaching it; if the context ends first, the tick stays
 * as it was.
 */
#include "base/ticker.h"

#include <chrono>

namespace vx {
namespace {

// Keeps interval_ above zero, since Wait divides by it.
SteadyDuration Positive(SteadyDuration d) {
  return d > SteadyDuration::zero() ? d : SteadyDuration(std::chrono::milliseconds(1));
}

}  // namespace

Ticker::Ticker(SteadyDuration interval) : Ticker(interval, SteadyTime()) {
  next_ = SaturatingAdd(SteadyClock::now(), interval_);
}

Ticker::Ticker(SteadyDuration interval, SteadyTime first_tick)
    : interval_(Positive(interval)), next_(first_tick) {}

Error Ticker::Wait(const Context& ctx) {
  if (ctx.Done()) return ctx.Err();
  if (ctx.WaitUntil(next_)) return ctx.Err();
  // The first grid point after now: next_ + k * interval_ with k >= 1.
  const SteadyTime now = SteadyClock::now();
  // With a tick due at 100 ms, an interval of 10 ms and a return at 137 ms, behind is 3 and the
  // next tick is 140 ms.
  const auto behind = now >= next_ ? (now - next_) / interval_ : 0;
  next_ = SaturatingAdd(next_, interval_ * (behind + 1));
  return {};
}

void Ticker::Reset(SteadyDuration interval) {
  interval_ = Positive(interval);
  next_ = SaturatingAdd(SteadyClock::now(), interval_);
}

Error SleepFor(const Context& ctx, SteadyDuration d) {
  return SleepUntil(ctx, SaturatingAdd(SteadyClock::now(), d));
}

Error SleepUntil(const Context& ctx, SteadyTime until) {
  if (ctx.Done()) return ctx.Err();
  if (ctx.WaitUntil(until)) return ctx.Err();
  return {};
}

}  // namespace vx
