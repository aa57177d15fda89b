// Periodic ticks and context-aware sleeps. No thread: a Ticker is the
// arithmetic of its next tick plus a wait on the caller's context.
//
//   vx::Ticker tick(kSyncEvery);          // a named constant tests shorten
//   while (!tick.Wait(ctx)) SyncOnce(ctx);  // ends when ctx ends
#pragma once

#include "base/context.h"
#include "base/error.h"

namespace vx {

// Ticks at first_tick, first_tick + interval, first_tick + 2 * interval, ...
// (no drift: each tick is computed from the previous one, not from when the
// caller came back). A caller that comes late gets one tick at once and then
// the next grid point after now; the missed ones are skipped, not queued.
// Used by one task at a time (not synchronised).
class Ticker {
 public:
  // A non-positive interval is taken as one millisecond.
  explicit Ticker(SteadyDuration interval);  // first tick one interval from now
  Ticker(SteadyDuration interval, SteadyTime first_tick);

  // Waits for the next tick: ok at the tick, ctx.Err() if the context ends
  // first (or has ended already).
  Error Wait(const Context& ctx);

  // Restarts the grid: the next tick one (new) interval from now.
  void Reset(SteadyDuration interval);

  SteadyTime next_tick() const { return next_; }
  SteadyDuration interval() const { return interval_; }

 private:
  SteadyDuration interval_;
  SteadyTime next_;
};

// Ok once `d` has passed (or `until` has come); ctx.Err() if the context
// ends first.
Error SleepFor(const Context& ctx, SteadyDuration d);
Error SleepUntil(const Context& ctx, SteadyTime until);

}  // namespace vx
