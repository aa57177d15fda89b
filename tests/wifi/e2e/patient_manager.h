// The network manager of the end-to-end tests. Its native helpers are
// children of the test binary, slow to start on a loaded machine: the
// helpers' own limits would run out, and so would the limits of the steps
// that run several of them in turn (the conflict probe, the teardowns).
#pragma once

#include <chrono>
#include <memory>

#include "winnet/manager.h"

namespace vx::wifi::e2e {

inline std::shared_ptr<winnet::Manager> PatientManager() {
  using namespace std::chrono_literals;
  return winnet::New({.conflict_phase_limit = 60s,
                      .helper_timings = {.limit = 60s},
                      .bypass_timings = {.teardown_limit = 60s},
                      .gateway_teardown_limit = 60s});
}

}  // namespace vx::wifi::e2e
