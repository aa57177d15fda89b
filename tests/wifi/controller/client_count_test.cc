// The client count Status fills in: a recount every 3 s at most while on,
// shared by concurrent callers, kept only for the attempt it was taken
// for; the gateway's device count and the stored value otherwise.
#include <gtest/gtest.h>

#include <future>
#include <thread>
#include <vector>

#include "wifi/support/controller_fixture.h"
#include "wifi/support/funnel_fixture.h"

namespace vx::wifi::testing {
namespace {

// Moves a test clock and scripts the session's answers to show when Status recounts the clients
// and where the number comes from. TurnOn puts the controller in the on state with a count dated
// now; a test then advances the clock and compares the count returned with the number of session
// calls. Gateway mode, an attached device tracker and the off state each answer without asking the
// session.
class ClientCountTest : public ControllerTest {
 protected:
  // On with a modern session whose clients the test scripts; the last
  // count was taken now.
  void TurnOn(Controller& c) {
    ControllerTestPeer::Edit(c, [&](Controller& ctl) {
      ControllerTestPeer::Record(ctl).state = "on";
      ControllerTestPeer::ActiveBackend(ctl) = "modern";
      ControllerTestPeer::ActiveMode(ctl) = "hotspot";
      ControllerTestPeer::ModernSession(ctl) = session_;
      // Dated now, so a recount falls due only once the test moves the clock far enough.
      ControllerTestPeer::ClientsAt(ctl) = clock_.Now();
    });
  }
  // The clients are default-constructed, as only their number matters.
  static std::vector<modernhotspot::Client> Clients(int n) {
    return std::vector<modernhotspot::Client>(static_cast<size_t>(n));
  }

  std::shared_ptr<FakeModernSession> session_ = std::make_shared<FakeModernSession>();
};

TEST_F(ClientCountTest, RecountsAfterThreeSecondsNotBefore) {
  session_->clients = [](const Context&) { return Clients(2); };
  auto c = Make();
  TurnOn(*c);
  // At 2 s the stored 0 is returned and the session isn't asked; the next step brings the age to
  // 3.5 s, which is past the limit.
  clock_.Advance(2s);
  EXPECT_EQ(c->Status().clients, 0);
  EXPECT_EQ(session_->clients_calls, 0);
  clock_.Advance(1500ms);
  EXPECT_EQ(c->Status().clients, 2);
  EXPECT_EQ(session_->clients_calls, 1);
  // The count just taken serves the next 3 s.
  clock_.Advance(3s);
  EXPECT_EQ(c->Status().clients, 2);
  // A count exactly 3 s old still serves. The session would have answered 2 again, so it is the
  // unchanged number of calls that proves it.
  EXPECT_EQ(session_->clients_calls, 1);
}

TEST_F(ClientCountTest, ConcurrentCallersShareOneRecount) {
  // Keeps the first query open until Release, so the other callers arrive while the recount is
  // running.
  HeldAnswer held;
  session_->clients = [&](const Context& ctx) {
    held.Wait(ctx);
    return Clients(3);
  };
  auto c = Make();
  TurnOn(*c);
  clock_.Advance(3500ms);
  std::vector<std::future<Status>> callers;
  for (int i = 0; i < 4; ++i) {
    callers.push_back(std::async(std::launch::async, [&] { return c->Status(); }));
  }
  // The three that found the recount taken answer at once.
  ASSERT_TRUE(telemetry::Eventually([&] { return session_->clients_calls == 1; }));
  auto answered = [&] {
    int n = 0;
    // A zero wait only polls a future, and each one that is ready adds 1.
    for (auto& f : callers) n += f.wait_for(0s) == std::future_status::ready;
    return n;
  };
  // Three of four are done while the query is still held, so the fourth must be the caller inside
  // it.
  EXPECT_TRUE(telemetry::Eventually([&] { return answered() == 3; }));
  // Has to come before the futures are collected, or the wait for the fourth would never end.
  held.Release();
  for (auto& f : callers) f.get();
  EXPECT_EQ(session_->clients_calls, 1);
  EXPECT_EQ(ControllerTestPeer::ClientsN(*c), 3);
}

TEST_F(ClientCountTest, AFailedQueryLeavesTheCachedCount) {
  int calls = 0;
  session_->clients = [&](const Context&) -> Result<std::vector<modernhotspot::Client>> {
    // The first query gives 4 and later ones fail.
    if (++calls == 1) return Clients(4);
    return MakeError("tethering query failed");
  };
  auto c = Make();
  TurnOn(*c);
  clock_.Advance(3500ms);
  EXPECT_EQ(c->Status().clients, 4);
  clock_.Advance(3500ms);
  EXPECT_EQ(c->Status().clients, 4);
  // Two calls show that the second query did run and failed, so the 4 above is the cached count
  // and not a recount that was skipped.
  EXPECT_EQ(calls, 2);
}

TEST_F(ClientCountTest, ACountOfAReplacedAttemptIsDropped) {
  // Declared ahead of the script, which captures it by reference and uses it only once Make has
  // filled it.
  std::unique_ptr<Controller> c;
  session_->clients = [&](const Context&) {
    // A new attempt begins while the query runs.
    ControllerTestPeer::BeginAttempt(*c, "modern");
    return Clients(5);
  };
  c = Make();
  TurnOn(*c);
  clock_.Advance(3500ms);
  (void)c->Status();
  // The 5 was counted for the attempt that has just been replaced, so the stored count stays at 0.
  EXPECT_EQ(ControllerTestPeer::ClientsN(*c), 0);
}

TEST_F(ClientCountTest, OtherBackendsCountTheHotspotNetwork) {
  std::vector<std::string> prefixes;
  Options o = TestOptions();
  o.seams.count_clients = [&](std::string_view prefix) {
    prefixes.emplace_back(prefix);
    return 6;
  };
  auto c = Make(std::move(o));
  TurnOn(*c);
  // The modern session from TurnOn stays in place, so it is the backend's name that decides who
  // counts.
  ControllerTestPeer::Edit(
      *c, [](Controller& ctl) { ControllerTestPeer::ActiveBackend(ctl) = "legacy"; });
  clock_.Advance(3500ms);
  EXPECT_EQ(c->Status().clients, 6);
  // One entry means one recount, over the network Windows connection sharing uses by default.
  EXPECT_EQ(prefixes, std::vector<std::string>{"192.168.137."});
}

TEST_F(ClientCountTest, GatewayModeShowsTheDeviceCountAndOffTheStoredValue) {
  auto c = Make();
  TurnOn(*c);
  ControllerTestPeer::Edit(*c, [](Controller& ctl) {
    ControllerTestPeer::ActiveMode(ctl) = "gateway";
    ControllerTestPeer::Record(ctl).gateway_setup.device_count = 2;
  });
  // Far beyond 3 s, so the absence of session calls can't be put down to a count that is still
  // fresh.
  clock_.Advance(10s);
  EXPECT_EQ(c->Status().clients, 2);
  EXPECT_EQ(session_->clients_calls, 0);

  // The mode is still gateway and the device count still 2, so an answer of 9 shows that the off
  // state is decided first.
  ControllerTestPeer::Edit(*c, [](Controller& ctl) {
    ControllerTestPeer::Record(ctl).state = "off";
    ControllerTestPeer::Record(ctl).clients = 9;
  });
  EXPECT_EQ(c->Status().clients, 9);
  EXPECT_EQ(session_->clients_calls, 0);
}

TEST_F(ClientCountTest, ATrackerCountsWithoutARecount) {
  auto c = Make();
  TurnOn(*c);
  std::shared_ptr<DeviceFunnelTracker> tracker =
      TestTracker(std::make_shared<RecordingFunnelReporter>());
  std::vector<std::string> peers;
  // Seven different addresses, so the tracker counts seven devices.
  for (int i = 1; i <= 7; ++i) peers.push_back(TestMac(i));
  ASSERT_FALSE(tracker->ReconcileAuthenticatedPeers(peers));
  ControllerTestPeer::Edit(
      *c, [&](Controller& ctl) { ControllerTestPeer::DeviceFunnel(ctl) = tracker; });
  // The modern session is in place and its recount overdue, yet the tracker's count is used.
  clock_.Advance(10s);
  EXPECT_EQ(c->Status().clients, 7);
  EXPECT_EQ(session_->clients_calls, 0);
}

}  // namespace
}  // namespace vx::wifi::testing
