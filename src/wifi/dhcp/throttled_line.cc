/*
 * Lets the first call through, then only counts calls until `every_` has passed.
 */
#include "wifi/dhcp/throttled_line.h"

namespace vx::wifi {

std::optional<std::size_t> ThrottledLine::Note(SteadyTime now) {
  std::lock_guard lk(mu_);
  ++unsaid_;
  if (said_ && now - *said_ < every_) return std::nullopt;
  said_ = now;
  return std::exchange(unsaid_, 0);
}

}  // namespace vx::wifi
