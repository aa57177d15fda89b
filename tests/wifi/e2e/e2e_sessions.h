// The kinds of session an end-to-end case runs in turn: how the PC is made
// ready and the child configured and connected, a step of the bring-up
// reached once it has changed the PC, the controller event that names each
// teardown's reason (none: the engine's "disconnect" event names it), and a
// fault that makes its teardown fail (none where a failed teardown counts
// as a clean one).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "controller_child.h"
#include "e2e_fixture.h"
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
  // Run on the fresh PC before its digest is taken.
  std::function<void(const Pc&)> prepare;
};

// SharedAccess runs without holding the DHCP port, and the hosted adapter
// has lost the link-local address Windows gave it: the legacy teardown
// takes the adapter's address away and does not put that one back.
void PrepareLegacyPc(const Pc& pc);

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
      {.name = "legacy",
       .backend = "legacy",
       .mode = "hotspot",
       .mid_step = "dataplane",
       .prepare = PrepareLegacyPc},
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

// A case run for each session, on a PC made ready for it.
class SessionTest : public E2eTest, public ::testing::WithParamInterface<Session> {
 protected:
  void SetUp() override;

  // Each teardown's "outcome reason", oldest first.
  static std::vector<std::string> Teardowns(const Session& s, ControllerChild& child);
};

inline std::string SessionTestName(const ::testing::TestParamInfo<Session>& info) {
  return info.param.name;
}
inline void PrintTo(const Session& s, std::ostream* out) { *out << s.name; }

}  // namespace vx::wifi::e2e
