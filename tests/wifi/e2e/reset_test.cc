// The user's recovery reset while a session is on, on the PC with the real
// engine driver: it takes the session down as a disconnect would before any
// journal goes, so the PC ends as it was and the engine disconnected; where
// that teardown fails (a Mobile Hotspot or gateway session) the reset is
// refused and every journal stays as the session left it; a reset after a
// disconnect whose teardown failed finishes that teardown before any
// journal goes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "controller_child.h"
#include "e2e_fixture.h"
#include "e2e_sessions.h"
#include "winnet/adapter.h"

namespace vx::wifi::e2e {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::StartsWith;

class ResetTest : public SessionTest {
 protected:
  // The journals in the data folder (a teardown may move their stages on).
  static std::set<std::string> JournalNames() {
    std::set<std::string> names;
    const json journals = json::parse(JournalDigest());
    for (const auto& [name, bytes] : journals.items()) names.insert(name);
    return names;
  }
};
// Sessions whose failed teardown is a failure.
class RefusedResetTest : public ResetTest {};
// A gateway session, whose teardown refused at the forwarding change is
// finished by the next one.
class ResetAfterFailedTeardownTest : public ResetTest {};

std::vector<Session> GatewaySessions() {
  std::vector<Session> out;
  for (Session& s : SessionsWithFailingTeardowns()) {
    if (s.mode == "gateway") out.push_back(std::move(s));
  }
  return out;
}

TEST_P(ResetTest, AResetWhileOnTakesTheSessionDownFirst) {
  const Session& s = GetParam();
  ControllerChild child(world_, {.backend = s.backend});
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.Up(s.mode).error, "");

  const ChildReply reset = child.Reset();
  EXPECT_EQ(reset.error, "");
  EXPECT_EQ(reset.status["state"], "off");
  EXPECT_EQ(reset.status["step"], "off");
  EXPECT_EQ(reset.status["engine"]["state"], "disconnected");
  EXPECT_THAT(Teardowns(s, child), ElementsAre("ok user_down"));
  std::vector<std::string> steps;
  for (const json& e : child.EngineEvents("offline_recovery_reset")) {
    steps.push_back(e["extra"].value("step_name", "") + " " + e.value("result", ""));
  }
  EXPECT_THAT(steps, ElementsAre("vudud_stale_tun ok", "modern-hotspot-v2.json ok",
                                 "gateway-route-pins-v1.json ok", "gateway-router-state.json ok",
                                 "runtime-ownership.json ok", "bypass-router-state.json ok",
                                 "sharedaccess-dhcp-authority.json ok", "tun-adapter-state.json ok",
                                 "overall ok"));
  ExpectMachineRestored("after the reset");

  // The engine is down for good: the next connect starts afresh.
  ASSERT_EQ(child.Up(s.mode).error, "");
  EXPECT_EQ(child.Down().error, "");
  EXPECT_EQ(child.Quit(), 0);
  ExpectMachineRestored("after connecting again");
}

TEST_P(RefusedResetTest, ATeardownThatFailsRefusesTheResetWithEveryJournalKept) {
  const Session& s = GetParam();
  ControllerChild child(world_, {.backend = s.backend});
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.Up(s.mode).error, "");
  const std::set<std::string> journals = JournalNames();
  const std::size_t resets = child.EngineEvents("offline_recovery_reset").size();

  win::sim::InjectFault(*s.teardown_fault);
  const ChildReply refused = child.Reset();
  win::sim::ClearFaults();
  EXPECT_THAT(refused.error, StartsWith("重置前停止当前连接失败: "));
  EXPECT_EQ(refused.status["state"], "error");
  EXPECT_EQ(refused.status["step"], "teardown_failed");
  EXPECT_EQ(JournalNames(), journals) << "the reset removed no journal";
  EXPECT_TRUE(winnet::FindAdapter("vudud").ok()) << "the TUN stays with its journals";
  EXPECT_EQ(child.EngineEvents("offline_recovery_reset").size(), resets) << "no reset step ran";

  EXPECT_EQ(child.Quit(), 0);
}

// The session is down but not undone: its journals still hold what the
// next teardown needs, so the reset runs that teardown first.
TEST_P(ResetAfterFailedTeardownTest, AResetFinishesTheTeardownBeforeTheJournalsGo) {
  const Session& s = GetParam();
  ControllerChild child(world_, {.backend = s.backend});
  ASSERT_TRUE(child.started());
  ASSERT_EQ(child.Up(s.mode).error, "");
  win::sim::InjectFault(*s.teardown_fault);
  const ChildReply failed = child.Down();
  win::sim::ClearFaults();
  ASSERT_NE(failed.error, "");
  ASSERT_EQ(failed.status["step"], "teardown_failed") << failed.status.dump();
  const std::size_t teardowns = Teardowns(s, child).size();

  const ChildReply reset = child.Reset();
  EXPECT_EQ(reset.error, "");
  EXPECT_EQ(reset.status["state"], "off");
  EXPECT_EQ(reset.status["engine"]["state"], "disconnected");
  const std::vector<std::string> all = Teardowns(s, child);
  ASSERT_GE(all.size(), teardowns);
  EXPECT_THAT(
      std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(teardowns), all.end()),
      ElementsAre("ok user_down"));
  EXPECT_FALSE(child.EngineEvents("offline_recovery_reset").empty());
  ExpectMachineRestored("after the reset");
  EXPECT_EQ(child.Quit(), 0);
}

INSTANTIATE_TEST_SUITE_P(Sessions, ResetTest, ::testing::ValuesIn(Sessions()), SessionTestName);
INSTANTIATE_TEST_SUITE_P(Sessions, RefusedResetTest,
                         ::testing::ValuesIn(SessionsWithFailingTeardowns()), SessionTestName);
INSTANTIATE_TEST_SUITE_P(Sessions, ResetAfterFailedTeardownTest,
                         ::testing::ValuesIn(GatewaySessions()), SessionTestName);

}  // namespace
}  // namespace vx::wifi::e2e
