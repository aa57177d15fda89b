// A console line for a condition that can repeat with every request (a
// full pool, a client the server cannot key): said at most once per
// interval, with the number of times it happened since it was last said,
// so a burst of requests cannot flood the console.
#pragma once

#include <chrono>
#include <cstddef>
#include <mutex>
#include <optional>

#include "base/context.h"

namespace vx::wifi {

inline constexpr SteadyDuration kDhcpRepeatedLineEvery = std::chrono::minutes(1);

class ThrottledLine {
 public:
  explicit ThrottledLine(SteadyDuration every = kDhcpRepeatedLineEvery) : every_(every) {}

  // Counts one occurrence at `now`; when the line is due, the count it
  // reports (this one included), and the count starts again.
  std::optional<std::size_t> Note(SteadyTime now);

 private:
  const SteadyDuration every_;
  std::mutex mu_;
  std::optional<SteadyTime> said_;  // guarded by mu_
  std::size_t unsaid_ = 0;          // guarded by mu_
};

}  // namespace vx::wifi
