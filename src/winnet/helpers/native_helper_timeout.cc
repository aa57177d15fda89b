/*
 * Works out the child's limit from the caller's deadline. The clock is read only in
 * NativeHelperSelfTimeout; the arithmetic takes a plain duration.
 */
#include "winnet/helpers/native_helper_timeout.h"

#include <algorithm>

namespace vx::winnet {

Result<std::chrono::milliseconds> NativeHelperSelfTimeoutFor(
    std::optional<SteadyDuration> remaining, std::chrono::milliseconds default_limit) {
  using std::chrono::milliseconds;
  if (!remaining) return default_limit;
  // Also covers a deadline already passed, where the remaining time is negative.
  if (*remaining <= milliseconds(1)) return DeadlineExceeded();
  // The switch is at 250 ms remaining, not at twice the margin.
  SteadyDuration margin = *remaining <= kNativeHelperParentMargin
                              ? *remaining / 2
                              : SteadyDuration(kNativeHelperParentMargin);
  // With a 5000 ms default, 1000 ms remaining gives 750 and 250 gives 125, but 251 gives only 1.
  SteadyDuration limit = std::min<SteadyDuration>(*remaining - margin, default_limit);
  // The cast rounds down, so the limit never grows; 1.5 ms remaining halves to 0.75, becomes 0 and
  // is refused.
  auto whole = std::chrono::duration_cast<milliseconds>(limit);
  if (whole < milliseconds(1)) return DeadlineExceeded();
  return whole;
}

Result<std::chrono::milliseconds> NativeHelperSelfTimeout(const Context& ctx,
                                                          std::chrono::milliseconds default_limit) {
  std::optional<SteadyTime> deadline = ctx.Deadline();
  if (!deadline) return NativeHelperSelfTimeoutFor(std::nullopt, default_limit);
  return NativeHelperSelfTimeoutFor(*deadline - SteadyClock::now(), default_limit);
}

}  // namespace vx::winnet
