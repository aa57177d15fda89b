// Route snapshots of failed attempts: one per capture phase within one
// connect, captured on a task of their own, with the failure's fields over
// the machine's adapters and routes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wifi/support/controller_fixture.h"
#include "winnet/gateway/gateway_error.h"

namespace vx::wifi::testing {
namespace {

using ::testing::IsEmpty;

// Checks when a failed attempt may send a route snapshot and what the event holds. A phase is
// first reserved, which succeeds once per funnel attempt; the capture then runs through a seam
// that counts its calls and returns one fixed adapter, and the tests wait for the resulting event.
// Gateway failures take the same path, but only if they concern forwarding.
class RouteSnapshotTest : public ControllerTest {
 protected:
  Options SnapshotOptions() {
    Options o = TestOptions();
    // The lambda keeps a pointer to the fixture, so a controller made from these options must not
    // outlive it. The tests hold theirs in a local variable, which is gone before the fixture is.
    o.seams.capture_route_snapshot = [this](const Context&, winnet::Manager*) {
      ++captures_;
      winnet::RouteSnapshotCapture out;
      out.snapshot.schema = std::string(winnet::kRouteSnapshotSchema);
      out.snapshot.adapters = {{.friendly_name = "Wi-Fi", .guid = "{G}", .index = 7, .up = true}};
      out.snapshot.original_adapter_count = 1;
      out.error = capture_error_;
      return out;
    };
    return o;
  }
  // Waits for at least n events but returns all that have arrived, so a caller can still notice
  // one too many by checking the size.
  static std::vector<telemetry::Event> AwaitSnapshots(const Controller& c, size_t n) {
    EXPECT_TRUE(telemetry::Eventually([&] { return EventsOf(c, "route_snapshot").size() >= n; }));
    return EventsOf(c, "route_snapshot");
  }

  // Atomic because the capture runs on a task of its own while the test reads the count.
  std::atomic<int> captures_{0};
  // Not guarded, so a test has to set it before it triggers a capture.
  Error capture_error_;
};

TEST_F(RouteSnapshotTest, EachPhaseIsReservedOncePerConnect) {
  auto c = Make(SnapshotOptions());
  (void)c->Telemetry().BeginAttempt();
  EXPECT_TRUE(ControllerTestPeer::ReserveRouteSnapshot(*c, "start_failed"));
  EXPECT_FALSE(ControllerTestPeer::ReserveRouteSnapshot(*c, "start_failed"));
  // Phases are reserved independently: start_failed being taken doesn't block stop_complete or
  // cleanup.
  EXPECT_TRUE(ControllerTestPeer::ReserveRouteSnapshot(*c, "stop_complete"));
  EXPECT_TRUE(ControllerTestPeer::ReserveRouteSnapshot(*c, "cleanup"));
  EXPECT_FALSE(ControllerTestPeer::ReserveRouteSnapshot(*c, "cleanup"));
  // A retry's or a fallback's new controller attempt is the same connect.
  ControllerTestPeer::BeginAttempt(*c, kAttemptModern);
  EXPECT_FALSE(ControllerTestPeer::ReserveRouteSnapshot(*c, "start_failed"));
  // A new connect is a new funnel attempt.
  (void)c->Telemetry().BeginAttempt();
  EXPECT_TRUE(ControllerTestPeer::ReserveRouteSnapshot(*c, "start_failed"));
  // Unknown phases are refused, and the match is exact: START_FAILED differs from an accepted name
  // only in its case.
  for (const char* phase : {"", "post_cleanup", "START_FAILED", "teardown"}) {
    EXPECT_FALSE(ControllerTestPeer::ReserveRouteSnapshot(*c, phase)) << phase;
  }
}

TEST_F(RouteSnapshotTest, WithoutAFunnelAttemptThePhasesAreCountedUnscoped) {
  auto c = Make(SnapshotOptions());
  ASSERT_EQ(c->Telemetry().CurrentAttempt(), "");
  // An empty attempt id still works as a scope of its own, so the first reservation succeeds and
  // the second is refused.
  EXPECT_TRUE(ControllerTestPeer::ReserveRouteSnapshot(*c, "pre_start"));
  EXPECT_FALSE(ControllerTestPeer::ReserveRouteSnapshot(*c, "pre_start"));
}

TEST_F(RouteSnapshotTest, TheEventCarriesTheSnapshotThePhaseAndTheCallersFields) {
  auto c = Make(SnapshotOptions());
  // Set before the emit, since the capture task reads it. The word quest at its end must come out
  // redacted below.
  capture_error_ = MakeError("list IPv4 routes: denied for quest");
  // The caller's fields include two that clash with the event's own. The event's values win, so
  // capture_phase stays pre_start and not mine, while pin_error_code, which clashes with nothing,
  // passes through.
  ControllerTestPeer::EmitRouteSnapshotAsync(
      *c, "modern_prepare_pins", "pre_start",
      telemetry::Extra{{"pin_error_code", "route_create_failed"},
                       {"capture_phase", "mine"},
                       {"route_schema", "other"}});
  const std::vector<telemetry::Event> events = AwaitSnapshots(*c, 1);
  ASSERT_EQ(events.size(), 1u);
  const telemetry::Event& e = events[0];
  EXPECT_EQ(e.result, "fail");
  EXPECT_EQ(e.error_code, "modern_prepare_pins");
  EXPECT_EQ(e.error_msg, "");
  EXPECT_EQ(e.extra["capture_phase"], "pre_start");
  EXPECT_EQ(e.extra["route_schema"], "windows_route_v1");
  EXPECT_EQ(e.extra["diag_schema"], "windows_route_v1");
  EXPECT_EQ(e.extra["pin_error_code"], "route_create_failed");
  // Taken from the single adapter the capture seam returns.
  EXPECT_EQ(e.extra["adapter_count"], 1);
  // The hotspot's name is a secret of the error's text.
  EXPECT_EQ(e.extra["capture_error"], "list IPv4 routes: denied for <redacted>");
}

TEST_F(RouteSnapshotTest, ASnapshotBeforeTheGateIsNeverCaptured) {
  Options o = SnapshotOptions();
  // The version is the one change from the usual options, so it alone accounts for the refusals
  // below: pre_start, free in the test above, can't be reserved here, and the seam is not called.
  o.engine.version = "1.9.7";
  auto c = Make(std::move(o));
  ControllerTestPeer::EmitRouteSnapshotAsync(*c, "start_failed", "start_failed", {});
  EXPECT_FALSE(ControllerTestPeer::ReserveRouteSnapshot(*c, "pre_start"));
  EXPECT_EQ(captures_, 0);
}

TEST_F(RouteSnapshotTest, AGatewayAttemptSendsOneOnlyForAForwardingFailure) {
  auto c = Make(SnapshotOptions());
  // A missing default route is a preflight failure, found before any forwarding was set up, and
  // must not lead to a snapshot.
  const Error no_route = winnet::NewGatewayError(winnet::kGatewayNoDefaultRoute, {});
  ControllerTestPeer::EmitGatewayRouteSnapshot(*c, Wrap(no_route, "gateway"));
  // Reserving is itself the probe: it can succeed only if the call above left the phase free. It
  // also uses the phase up, so a new funnel attempt has to begin before the forwarding failure can
  // send its snapshot.
  EXPECT_TRUE(ControllerTestPeer::ReserveRouteSnapshot(*c, "start_failed"))
      << "a preflight failure reserves no phase";
  (void)c->Telemetry().BeginAttempt();

  const Error forwarding =
      winnet::NewGatewayStageError(winnet::kGatewayForwardingVerify, "tun_metric_verify", {});
  // The gateway error is wrapped, yet its code and stage must both reach the event.
  ControllerTestPeer::EmitGatewayRouteSnapshot(*c, Wrap(forwarding, "非热点模式转发失败"));
  const std::vector<telemetry::Event> events = AwaitSnapshots(*c, 1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].error_code, "gateway_forwarding_verify");
  EXPECT_EQ(events[0].extra["capture_phase"], "start_failed");
  EXPECT_EQ(events[0].extra["gateway_code"], "gateway_forwarding_verify");
  EXPECT_EQ(events[0].extra["gateway_stage"], "tun_metric_verify");
}

}  // namespace
}  // namespace vx::wifi::testing
