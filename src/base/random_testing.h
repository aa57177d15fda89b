// Test hook: while a ScopedRandomFailure exists (in any thread), every
// RandomBytes call of the process fails with "random_failed". Scopes nest.
#pragma once

namespace vx::testing {

class ScopedRandomFailure {
 public:
  ScopedRandomFailure();
  ~ScopedRandomFailure();
  ScopedRandomFailure(const ScopedRandomFailure&) = delete;
  ScopedRandomFailure& operator=(const ScopedRandomFailure&) = delete;
};

}  // namespace vx::testing
