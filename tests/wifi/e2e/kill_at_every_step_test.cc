// The kill table: a connect in each mode killed at each point of its
// bring-up (every step it reports, calls held inside a step, the hotspot
// on its way, and once on). The engine program's offline recovery, run as
// the installer runs it, exits 0 and leaves the PC as it was, and the PC
// connects again; but for a legacy kill between the hosted network's start
// and its ownership mark, where nothing proves the running hosted network
// ours: the recovery keeps it, and the user's reset is the way back. Each
// cell prints its row of the table.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <iostream>

#include "base/strcat.h"
#include "bring_up_points.h"
#include "controller_child.h"
#include "e2e_fixture.h"
#include "recover_network.h"
#include "win/sim/wlan/wlan_testing.h"
#include "winnet/journals/runtime_ownership_journal.h"

namespace vx::wifi::e2e {
namespace {

using ::testing::HasSubstr;

class KillAtEveryStepTest : public BringUpPointTest {};

constexpr const char* kUnresolved = "hotspot_starting ownership unresolved: Hosted Network active";

bool HostedNetworkActive() {
  const auto hosted = win::sim::HostedNetworkSettingsOf();
  return hosted && hosted->state == win::wlan_hosted_network_active;
}

std::string OwnershipStage() {
  const nlohmann::json journals = nlohmann::json::parse(JournalDigest());
  const std::string name(winnet::kRuntimeOwnershipFileName);
  if (!journals.contains(name)) return "none";
  return nlohmann::json::parse(journals[name].get<std::string>(), nullptr, false)
      .value("stage", "");
}

std::string StateOf(const ChildReply& r) {
  return r.status.value("state", "") + " at " + r.status.value("step", "");
}

// Killed once the hosted network runs but before it is proven ours: the
// recovery keeps it and its journal. The user's way back: the next connect
// retries that recovery and is refused; the reset stops the hosted network
// the journal was written for, brings back the SharedAccess the DHCP server
// had stopped and forgets the journals, and the next connect is on.
std::string WayBackFromAnUnprovenHotspot(const World& world, const BringUpPoint& p) {
  ControllerChild next(world, {.backend = p.backend});
  EXPECT_TRUE(next.started());
  EXPECT_EQ(StateOf(next.ready()), "error at offline_recovery");
  const ChildReply retried = next.Up(p.connect);
  EXPECT_THAT(retried.error, HasSubstr(kUnresolved));
  EXPECT_EQ(StateOf(retried), "error at offline_recovery");

  const ChildReply reset = next.Reset();
  EXPECT_EQ(reset.error, "");
  EXPECT_EQ(StateOf(reset), "off at off");
  EXPECT_FALSE(HostedNetworkActive());
  const ChildReply up = next.Up(p.connect);
  EXPECT_EQ(up.error, "");
  EXPECT_EQ(up.status["state"], "on");
  EXPECT_EQ(next.Down().error, "");
  EXPECT_EQ(next.Quit(), 0);
  return StrCat("next connect: ", StateOf(retried),
                " | reset, then connect: ", up.status.value("state", ""));
}

TEST_P(KillAtEveryStepTest, TheOfflineRecoveryLeavesThePcAsItWasAndItConnectsAgain) {
  const BringUpPoint& p = GetParam();
  {
    ControllerChild child(world_, ConfigFor(p));
    ASSERT_TRUE(child.started());
    ReachPoint(child, p);
    if (HasFatalFailure()) return;
    child.Kill();
  }
  SettleAfterPoint();

  const RecoveryRun recovered = RunRecoverNetwork();
  if (p.hosted_unproven) {
    EXPECT_EQ(recovered.exit_code, 1) << recovered.output;
    EXPECT_THAT(recovered.output, HasSubstr(kUnresolved));
    EXPECT_TRUE(HostedNetworkActive());
    EXPECT_EQ(OwnershipStage(), "hotspot_starting");
    const std::string way_back = WayBackFromAnUnprovenHotspot(world_, p);
    const bool restored = MachineDigest() == before_;
    ExpectMachineRestored("after the reset and a connect");
    std::cout << "kill table | " << p.mode << " | " << p.name << " | recovery exit "
              << recovered.exit_code << " | hosted network left running | " << way_back << " | "
              << (restored ? "PC as it was" : "PC changed") << std::endl;
    return;
  }
  EXPECT_EQ(recovered.exit_code, 0) << recovered.output;
  EXPECT_THAT(recovered.output, HasSubstr("offline recovery verified"));
  const bool restored = MachineDigest() == before_;
  ExpectMachineRestored("after the recovery");

  ControllerChild next(world_, {.backend = p.backend});
  ASSERT_TRUE(next.started());
  const ChildReply up = next.Up(p.connect);
  EXPECT_EQ(up.error, "");
  EXPECT_EQ(up.status["state"], "on");
  EXPECT_EQ(next.Down().error, "");
  EXPECT_EQ(next.Quit(), 0);
  ExpectMachineRestored("after connecting again");

  std::cout << "kill table | " << p.mode << " | " << p.name << " | recovery exit "
            << recovered.exit_code << " | " << (restored ? "PC as it was" : "PC changed") << " | "
            << (up.status.value("state", "") == "on" ? "connects again" : "does not connect")
            << std::endl;
}

INSTANTIATE_TEST_SUITE_P(Points, KillAtEveryStepTest, ::testing::ValuesIn(AllPoints()),
                         PointTestName);

}  // namespace
}  // namespace vx::wifi::e2e
