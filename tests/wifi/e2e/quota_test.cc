// A session whose quota runs out, on the PC with the real engine driver and
// the development service: its engine's sync finds zero left and the
// controller tears the session down to "exhausted", leaving the PC as it
// was; the recovery checks the quota on each period and sends nothing while
// it stays at zero; once traffic is granted it reconnects through the
// ordinary connect, or stops without a word when a disconnect comes during
// the reconnection, or takes a reconnection that lost its turn down again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "controller_child.h"
#include "devservice/service_model.h"
#include "e2e_fixture.h"
#include "e2e_sessions.h"

namespace vx::wifi::e2e {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::SizeIs;

// The recovery's period and the engine's sync while on.
constexpr auto kPeriod = 100ms;

class QuotaTest : public SessionTest {
 protected:
  ChildConfig Config(const std::string& hold) const {
    return {.backend = GetParam().backend,
            .hold_step = hold,
            .recovery_every = kPeriod,
            .sync_every = kPeriod};
  }

  void SetQuota(int64_t left_mb) { world_.service().model().SetQuotaMb(left_mb, 1024); }
  std::size_t Syncs() const {
    return world_.service().RequestsTo(devservice::kTrafficSyncPath).size();
  }
  bool AwaitSyncs(std::size_t n) const {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (Syncs() < n) {
      if (std::chrono::steady_clock::now() >= until) return false;
      std::this_thread::sleep_for(10ms);
    }
    return true;
  }

  // Connected, then the quota used up: the session is down to "exhausted".
  void ConnectAndExhaust(ControllerChild& child) {
    ASSERT_TRUE(child.started());
    const ChildReply up = child.Up(GetParam().mode);
    ASSERT_EQ(up.error, "");
    ASSERT_EQ(up.status["state"], "on");
    SetQuota(0);
    const ChildReply exhausted = child.AwaitState("exhausted");
    ASSERT_EQ(exhausted.status["state"], "exhausted") << exhausted.status.dump();
    EXPECT_EQ(exhausted.status["step"], "quota_exhausted");
    EXPECT_EQ(exhausted.status["hotspot_on"], false);
    EXPECT_EQ(exhausted.status.value("error", ""), "");
    EXPECT_EQ(exhausted.status["engine"]["state"], "disconnected");
    EXPECT_THAT(Teardowns(GetParam(), child), ElementsAre("ok quota_exhausted"));
    ExpectMachineRestored("exhausted");
  }

  // The recovery's events that end it or report a failure.
  static void ExpectNoRecoveryOutcome(ControllerChild& child) {
    for (const char* step :
         {"quota_recovery_ready", "consecutive_failure", "quota_recovery_failed"}) {
      EXPECT_THAT(child.EngineEvents(step), IsEmpty()) << step;
    }
  }
};

TEST_P(QuotaTest, ZeroQuotaTearsDownToExhaustedAndQuotaBackReconnectsThroughStarting) {
  ControllerChild child(world_, Config("attempt_start#2"));
  ConnectAndExhaust(child);
  if (HasFatalFailure()) return;
  // The engine's own report, once per sync that found nothing left.
  EXPECT_THAT(child.EngineEvents("quota_exhausted"), Not(IsEmpty()));

  // A quota still at zero: checked on each period, nothing sent.
  ASSERT_TRUE(AwaitSyncs(Syncs() + 3));
  EXPECT_THAT(child.EngineEvents("quota_recovery_start"), IsEmpty());
  EXPECT_EQ(child.Status().status["state"], "exhausted");

  SetQuota(100);
  ASSERT_TRUE(child.AwaitHeld());
  EXPECT_EQ(child.Status().status["state"], "starting");
  child.Release();
  const ChildReply on = child.AwaitState("on");
  ASSERT_EQ(on.status["state"], "on") << on.status.dump();
  EXPECT_EQ(on.status["engine"]["state"], "connected");
  const json ready = child.EngineEvents("quota_recovery_ready", 1);
  ASSERT_EQ(ready.size(), 1u);
  EXPECT_EQ(ready[0]["extra"]["attempted"], 1);
  EXPECT_EQ(ready[0]["extra"]["left_mb"], 100);
  const json start = child.EngineEvents("quota_recovery_start");
  ASSERT_EQ(start.size(), 1u);
  EXPECT_EQ(start[0]["extra"]["attempted"], 1);

  const ChildReply down = child.Down();
  EXPECT_EQ(down.error, "");
  EXPECT_EQ(down.status["state"], "off");
  EXPECT_EQ(child.Quit(), 0);
  ExpectMachineRestored("after the reconnection");
}

TEST_P(QuotaTest, ADisconnectDuringTheReconnectionStopsItWithoutAWord) {
  ControllerChild child(world_, Config(GetParam().mid_step + "#2"));
  ConnectAndExhaust(child);
  if (HasFatalFailure()) return;
  SetQuota(100);
  ASSERT_TRUE(child.AwaitHeld());
  child.StartDown();
  child.Release();
  const ChildReply down = child.AwaitDown();
  EXPECT_EQ(down.error, "");
  EXPECT_EQ(down.status["state"], "off");
  EXPECT_THAT(child.EngineEvents("quota_recovery_start"), SizeIs(1));
  ExpectNoRecoveryOutcome(child);
  ExpectMachineRestored("after the disconnect");

  // The recovery is over: with traffic granted, a check it still ran would
  // reconnect.
  std::this_thread::sleep_for(3 * kPeriod);
  EXPECT_EQ(child.Status().status["state"], "off");
  EXPECT_THAT(child.EngineEvents("quota_recovery_start"), SizeIs(1));
  EXPECT_EQ(child.Quit(), 0);
}

// The reconnection is on and a disconnect has asked for the stop, but the
// recovery takes the operation lock before the disconnect does: it takes
// the new connection down itself.
TEST_P(QuotaTest, AReconnectionThatLostItsTurnAsItSucceededIsTakenDownAgain) {
  ControllerChild child(world_, Config("event:attempt:ready#2"));
  ConnectAndExhaust(child);
  if (HasFatalFailure()) return;
  SetQuota(100);
  ASSERT_TRUE(child.AwaitHeld());
  EXPECT_EQ(child.Status().status["state"], "on");
  child.MarkCancelRequested();
  child.Release();
  const ChildReply off = child.AwaitState("off");
  ASSERT_EQ(off.status["state"], "off") << off.status.dump();
  EXPECT_EQ(off.status["step"], "off");
  EXPECT_THAT(Teardowns(GetParam(), child),
              ElementsAre("ok quota_exhausted", "ok quota_recovery_cancelled"));
  ExpectNoRecoveryOutcome(child);
  ExpectMachineRestored("taken down again");

  const ChildReply down = child.Down();
  EXPECT_EQ(down.error, "");
  EXPECT_EQ(down.status["state"], "off");
  EXPECT_EQ(child.Quit(), 0);
  ExpectMachineRestored("after the disconnect");
}

INSTANTIATE_TEST_SUITE_P(Sessions, QuotaTest, ::testing::ValuesIn(Sessions()), SessionTestName);

}  // namespace
}  // namespace vx::wifi::e2e
