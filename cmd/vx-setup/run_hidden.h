// Running a program hidden, to its end or its deadline, with its standard
// output and standard error collected together.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace vx::setup {

// The most of a run's output that is kept; the rest is read and dropped,
// so a chatty program never blocks on a full pipe.
inline constexpr std::size_t kMaxRunOutputBytes = 64 * 1024;

struct HiddenRun {
  // Both streams, in the order they were written.
  std::string output;
  // Why the run failed: it could not start, it ended with another code
  // than 0 ("exit status 1"), or it was killed at its deadline.
  Error error;
  // The deadline had passed when the run was over (killed or not).
  bool deadline_passed = false;
};

HiddenRun RunHidden(std::string_view program, const std::vector<std::string>& arguments,
                    std::chrono::milliseconds deadline);

}  // namespace vx::setup
