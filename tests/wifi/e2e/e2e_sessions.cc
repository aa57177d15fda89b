/*
 * Readies the PC for the session under test and reads back how its teardowns ended. Teardown
 * results come from controller events when the session names an operation, otherwise from the
 * engine's events, and both have the form "outcome reason".
 */
#include "e2e_sessions.h"

#include "win/iphlpapi.h"
#include "win/services.h"
#include "win/sim/network/ip_address.h"
#include "win/sim/services/services_testing.h"

namespace vx::wifi::e2e {

void PrepareLegacyPc(const Pc& pc) {
  ASSERT_TRUE(win::sim::SetService({.name = "SharedAccess", .state = win::SERVICE_RUNNING}));
  win::MIB_UNICASTIPADDRESS_ROW row;
  win::InitializeUnicastIpAddressEntry(&row);
  row.InterfaceIndex = pc.hosted.index;
  row.Address = *win::sim::ParseIp(kHostedAutoAddress);
  ASSERT_EQ(win::DeleteUnicastIpAddressEntry(row), 0u);
}

void SessionTest::SetUp() {
  E2eTest::SetUp();
  if (HasFatalFailure() || !GetParam().prepare) return;
  GetParam().prepare(pc_);
  if (HasFatalFailure()) return;
  // Taken again because prepare changed the machine after the base SetUp's digest; the old one
  // would make every restore check fail.
  before_ = MachineDigest();
}

std::vector<std::string> SessionTest::Teardowns(const Session& s, ControllerChild& child) {
  if (!s.teardown_operation.empty()) return child.Operations(s.teardown_operation);
  // The legacy teardown names its reason in the engine's "disconnect"
  // event and each undo that failed in a "teardown_*" event after it.
  std::vector<std::string> out;
  for (const nlohmann::json& e : child.Events().value("engine", nlohmann::json::array())) {
    const std::string step = e.value("step", "");
    if (step == "disconnect") {
      out.push_back("ok " + e.value("message", ""));
    } else if (step.starts_with("teardown_") && e.value("result", "") != "ok" && !out.empty() &&
               out.back().starts_with("ok ")) {
      // Turns "ok x" into "failed x". The "ok " guard makes a second failed undo leave the entry
      // alone; replacing again would give "failediled x".
      out.back().replace(0, 2, "failed");
    }
  }
  return out;
}

}  // namespace vx::wifi::e2e
