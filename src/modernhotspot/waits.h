// The two pauses of the profile wait, replaceable in tests: a plain pause
// bounded by the context, and one that a network change cuts short.
#pragma once

#include <cstdint>
#include <functional>

#include "base/context.h"
#include "base/error.h"
#include "modernhotspot/change_queue.h"

namespace vx::modernhotspot {

// How a pause on the change queue ended.
struct ProfileSignal {
  uint64_t generation = 0;
  bool received = false;
  Error error;
};

using WaitFunc = std::function<Error(const Context& ctx, SteadyDuration duration)>;
using WaitProfileFunc =
    std::function<ProfileSignal(const Context& ctx, ChangeQueue* changes, SteadyDuration duration)>;

// A duration of 0 or less returns at once, without looking at the context;
// otherwise none when it has passed, the context's error when it ends
// first.
Error WaitContext(const Context& ctx, SteadyDuration duration);

// Without a queue, WaitContext. Otherwise the first of: the context ends
// (its error), a generation arrives (it, received), the queue is closed
// or the time passes (nothing, no error).
ProfileSignal WaitProfileSignal(const Context& ctx, ChangeQueue* changes, SteadyDuration duration);

}  // namespace vx::modernhotspot
