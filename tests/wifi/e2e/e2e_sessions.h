// The kinds of session an end-to-end case runs in turn: how the child is
// configured and connected, a step of the bring-up reached once it has
// changed the PC, the controller event that names each teardown's reason,
// and a fault that makes its teardown fail (none where a failed teardown
// counts as a clean one).
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "win/sim/core/testing.h"
#include "win/winrt.h"

namespace vx::wifi::e2e {

struct Session {
  std::string name;
  std::string backend;  // the child's backend mode
  std::string mode;     // the connect's mode
  std::string mid_step;
  std::string teardown_operation;
  std::optional<win::sim::Fault> teardown_fault;
};

inline std::vector<Session> Sessions() {
  return {
      {.name = "gateway",
       .mode = "gateway",
       .mid_step = "dataplane",
       .teardown_operation = "gateway_cleanup",
       .teardown_fault =
           win::sim::Fault{.function = "RegSetValueExW", .argument = "IPEnableRouter", .error = 5}},
      {.name = "modern",
       .backend = "modern",
       .mode = "hotspot",
       .mid_step = "dataplane",
       .teardown_operation = "modern_release_pins",
       .teardown_fault = win::sim::Fault{.function = "TetheringManager.StopTetheringAsync",
                                         .error = static_cast<win::DWORD>(win::E_ACCESSDENIED),
                                         .count = -1}},
  };
}

// Those whose failed teardown is reported as a failure.
inline std::vector<Session> SessionsWithFailingTeardowns() {
  std::vector<Session> out;
  for (Session& s : Sessions()) {
    if (s.teardown_fault) out.push_back(std::move(s));
  }
  return out;
}

inline std::string SessionTestName(const ::testing::TestParamInfo<Session>& info) {
  return info.param.name;
}
inline void PrintTo(const Session& s, std::ostream* out) { *out << s.name; }

}  // namespace vx::wifi::e2e
