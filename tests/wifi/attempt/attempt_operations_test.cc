// The attempt's own operations over the engine and the TUN lookup: the
// step an engine failure names, the engine start without a configuration,
// and what a replaced TUN lookup turns off.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "engine/up_error.h"
#include "wifi/support/controller_fixture.h"
#include "win/sim/network/network_testing.h"

namespace vx::wifi::testing {
namespace {

using ::testing::StartsWith;

class AttemptOperationsTest : public ControllerTest {
 protected:
  // Adds a virtual, non-hardware adapter with a Wintun description, which the TUN lookup matches.
  // `up` sets only the operational status, so a test can choose between a live tunnel and a
  // leftover one.
  static win::sim::AdapterIdentity AddTun(const char* name, bool up) {
    win::sim::AdapterSpec spec;
    spec.friendly_name = name;
    spec.description = "Wintun Userspace Tunnel";
    spec.if_type = win::IF_TYPE_PROP_VIRTUAL;
    spec.hardware = false;
    spec.oper_status = up ? win::IfOperStatusUp : win::IfOperStatusDown;
    return win::sim::AddAdapter(spec);
  }
};

TEST_F(AttemptOperationsTest, AnEngineFailureSetsItsStepAndATunConflictAsksForASnapshot) {
  Options o = TestOptions();
  // An empty capture stands in for reading the machine's routes; the test needs just the event
  // that results.
  o.seams.capture_route_snapshot = [](const Context&, winnet::Manager*) {
    return winnet::RouteSnapshotCapture{};
  };
  auto c = Make(std::move(o));
  // The code for no usable node and an error without an engine code both fall back to "dataplane".
  // The last case shows that a code is still found beneath a wrapping error.
  const struct {
    Error err;
    const char* step;
  } cases[] = {
      {engine::MakeUpError(engine::kCodeFetchConfig, MakeError("x")), "fetch_config"},
      {engine::MakeUpError(engine::kCodeEngineLocal, MakeError("x")), "engine_local"},
      {engine::MakeUpError(engine::kCodePortConflict, MakeError("x")), "port_conflict"},
      {engine::MakeUpError(engine::kCodeNoUsableNode, MakeError("x")), "dataplane"},
      {MakeError("plain"), "dataplane"},
      {Wrap(engine::MakeUpError(engine::kCodeTunConflict, MakeError("x")), "outer"),
       "tun_conflict"},
  };
  for (const auto& k : cases) {
    // The step is set on the attempt and is visible in the public status too.
    ControllerTestPeer::ClassifyEngineStep(*c, k.err);
    EXPECT_EQ(ControllerTestPeer::AttemptStep(*c), k.step) << k.err.text();
    EXPECT_EQ(c->Status().step, k.step);
  }
  // The snapshot event may be recorded after classification returns, so the test polls for it.
  ASSERT_TRUE(telemetry::Eventually([&] { return !EventsOf(*c, "route_snapshot").empty(); }));
  const std::vector<telemetry::Event> snapshots = EventsOf(*c, "route_snapshot");
  // One event after six failures: only the TUN conflict asked for a snapshot.
  ASSERT_EQ(snapshots.size(), 1u);
  EXPECT_EQ(snapshots[0].error_code, "tun_conflict");
  EXPECT_EQ(snapshots[0].extra["capture_phase"], "pre_start");
  EXPECT_EQ(snapshots[0].extra["attempts"], 4);
}

TEST_F(AttemptOperationsTest, TheEngineDoesNotStartWithoutAPreparedConfiguration) {
  auto c = Make();
  // A default-made preparation holds no configuration. The start is refused before the engine's
  // state moves away from "disconnected".
  Error err = ControllerTestPeer::StartEngineModern(*c, Context(), ModernEnginePreparation{});
  EXPECT_EQ(err.text(), "prepared engine configuration is nil");
  EXPECT_EQ(c->Status().engine.state, "disconnected");
}

TEST_F(AttemptOperationsTest, AFailedFetchIsTheEnginesFetchConfigError) {
  auto c = Make();
  auto prepared = ControllerTestPeer::PrepareEngineModern(*c, Context());
  ASSERT_FALSE(prepared.ok());
  // This is the code that the classification above turns into the step "fetch_config".
  EXPECT_EQ(engine::CodeOf(prepared.error()), engine::kCodeFetchConfig);
}

TEST_F(AttemptOperationsTest, TwoUpTunAdaptersFailTheLookupWithTheirCount) {
  win::sim::MakeLaptop();
  AddTun("vudud", true);
  AddTun("vudud 2", true);
  Options o = TestOptions();
  // Shortens the lookup's wait to 1 ms so that the expected failure comes quickly.
  o.seams.limits.find_tun_wait = std::chrono::milliseconds(1);
  auto c = Make(std::move(o));
  auto found = ControllerTestPeer::FindModernTUN(*c, Context());
  ASSERT_FALSE(found.ok());
  // The number in parentheses is the count of matching adapters that are up, here 2.
  EXPECT_EQ(found.error().text(), "存在多个 Up 的 TUN 匹配（2）");
}

TEST_F(AttemptOperationsTest, AReplacedTunLookupLetsTheStaleTunPreflightPass) {
  win::sim::MakeLaptop();
  const win::sim::AdapterIdentity left = AddTun("vudud", false);
  // This controller uses the built-in lookup over the simulated adapters. An adapter that is down
  // still fails the preflight, and the message gives its name and index.
  auto real = Make();
  EXPECT_EQ(
      ControllerTestPeer::EnsureNoMatchingTUN(*real, Context()).text(),
      "TUN preflight 发现残留/外部匹配网卡 vudud（ifindex=" + std::to_string(left.index) + "）");

  Options o = TestOptions();
  // The answer is unrelated to the simulated adapter, which is still present. The preflight passes
  // all the same, because a replaced lookup turns the check off.
  o.seams.attempt.find_tun = [](const Context&) -> Result<winnet::Adapter> {
    return winnet::Adapter{.friendly_name = "vudud", .guid = "{T}", .index = 40, .up = true};
  };
  auto replaced = Make(std::move(o));
  EXPECT_FALSE(ControllerTestPeer::EnsureNoMatchingTUN(*replaced, Context()));
  auto found = ControllerTestPeer::FindModernTUN(*replaced, Context());
  ASSERT_TRUE(found.ok());
  // Index 40 comes from the replaced lookup, not from the simulated machine.
  EXPECT_EQ(found->index, 40u);
}

}  // namespace
}  // namespace vx::wifi::testing
