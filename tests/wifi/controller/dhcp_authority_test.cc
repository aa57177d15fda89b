// The DHCP server's failure: already queued when the bring-up returns, or
// arriving later while on, or from a server the attempt no longer uses.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "wifi/dhcp/dhcp_server.h"
#include "wifi/support/controller_fixture.h"
#include "winnet/gateway/gateway_error.h"

namespace vx::wifi::testing {
namespace {

using ::testing::ElementsAre;

// Checks what the controller does when its DHCP server reports a fatal error through the server's
// queue. The scripted bring-up hands the fixture's server over, and a test fills or closes that
// queue before the bring-up returns or once the state is on. A failure found at the first moment
// ends the connect and asks the gateway preflight for an offer; a later one only tears down. Each
// test has to store the controller in ctl_ between Make and Up, because the bring-up uses it.
class DhcpAuthorityTest : public ControllerTest {
 protected:
  // The tests work only with this server's fatal queue, so the callback merely has to exist.
  static std::shared_ptr<DhcpServer> Server() {
    return std::make_shared<DhcpServer>([](const Context&) -> Result<bool> { return false; });
  }
  // A legacy bring-up that leaves `server_` as the attempt's DHCP server.
  Options LegacyOptions() {
    Options o = TestOptions();
    o.backend_mode = "legacy";
    o.seams.steps.bring_up = [this](const Context&) {
      ControllerTestPeer::SetAttemptStep(*ctl_, "dhcp_authority");
      // Comes before the server is handed over, so the failure is already waiting when the
      // controller first looks at the queue.
      if (before_return_) before_return_(*server_);
      ControllerTestPeer::SetDhcp(*ctl_, server_);
      return Error();
    };
    o.seams.steps.teardown = [this](std::string_view reason) {
      // A failure that comes while on is handled outside the test's own thread, so the lists these
      // steps fill are guarded.
      std::lock_guard lock(mu_);
      reasons_.emplace_back(reason);
      return Error();
    };
    o.seams.steps.preflight_gateway_fallback = [this](const Context&, std::string_view reason,
                                                      std::string_view wifi) {
      std::lock_guard lock(mu_);
      // Joins both arguments into one text, such as "dhcp_start_failed/present", so that a single
      // comparison covers them.
      preflights_.push_back(std::string(reason) + "/" + std::string(wifi));
      return preflight_error_;
    };
    return o;
  }
  std::vector<std::string> Reasons() {
    std::lock_guard lock(mu_);
    return reasons_;
  }

  Controller* ctl_ = nullptr;
  std::shared_ptr<DhcpServer> server_ = Server();
  std::function<void(DhcpServer&)> before_return_;
  // Left empty, it means the preflight passes and an offer can be made.
  Error preflight_error_;
  std::mutex mu_;
  std::vector<std::string> reasons_;
  std::vector<std::string> preflights_;
};

TEST_F(DhcpAuthorityTest, AFailureAlreadyQueuedEndsTheConnectWithAnOffer) {
  before_return_ = [](DhcpServer& s) {
    ASSERT_TRUE(s.fatal().TryPut({MakeError("UDP/67 taken back")}));
  };
  auto c = Make(LegacyOptions());
  ctl_ = c.get();
  const Error err = c->Up();
  EXPECT_EQ(err.text(), "DHCP 运行期 authority 失效: UDP/67 taken back");
  EXPECT_THAT(Reasons(), ElementsAre("dhcp_authority_lost"));
  EXPECT_THAT(preflights_, ElementsAre("dhcp_start_failed/present"));
  const Status s = c->Status();
  EXPECT_EQ(s.state, "fallback_offer");
  EXPECT_EQ(s.step, "dhcp_authority");
  EXPECT_EQ(s.error_code, "dhcp_start_failed");
  EXPECT_EQ(s.fallback, (FallbackStatus{.offered = true, .reason_code = "dhcp_start_failed"}));
  EXPECT_THAT(TerminalNames(*c), ElementsAre("wifi_failed"));
  // The event names the step dhcp_start, while the record keeps dhcp_authority from the bring-up.
  EXPECT_EQ(Terminals(*c).at(0).attributes["failed_step"], "dhcp_start");
}

// Closing the queue without an error still counts as a loss and gets a fixed text. The failed
// preflight goes in front on a line of its own, and its code, not dhcp_start_failed, ends up in
// the record.
TEST_F(DhcpAuthorityTest, AClosedQueueCountsAsAFailureAndAFailedPreflightJoinsInFront) {
  before_return_ = [](DhcpServer& s) { s.fatal().Close(); };
  preflight_error_ = winnet::NewGatewayError(winnet::kGatewayNoDefaultRoute, {});
  auto c = Make(LegacyOptions());
  ctl_ = c.get();
  const Error err = c->Up();
  EXPECT_EQ(
      err.text(),
      "gateway_no_default_route\nDHCP 运行期 authority 失效: DHCP authority monitor 意外结束");
  const Status s = c->Status();
  EXPECT_EQ(s.state, "error");
  EXPECT_EQ(s.error_code, "gateway_no_default_route");
  EXPECT_FALSE(s.fallback.offered);
}

// The connect had already ended with wifi_ready, so the loss adds no second terminal event. It is
// reported as dhcp_authority_runtime, and no preflight is run.
TEST_F(DhcpAuthorityTest, ALaterFailureTearsDownWithoutAnOffer) {
  auto c = Make(LegacyOptions());
  ctl_ = c.get();
  ASSERT_FALSE(c->Up());
  ASSERT_EQ(c->Status().state, "on");
  ASSERT_TRUE(server_->fatal().TryPut({MakeError("serve loop ended")}));
  ASSERT_TRUE(telemetry::Eventually([&] { return c->Status().state == "error"; }));
  const Status s = c->Status();
  EXPECT_EQ(s.step, "dhcp_authority");
  EXPECT_EQ(s.error, "DHCP 运行期 authority 失效: serve loop ended");
  EXPECT_FALSE(s.fallback.offered);
  EXPECT_THAT(Reasons(), ElementsAre("dhcp_authority_lost"));
  EXPECT_TRUE(preflights_.empty());
  EXPECT_THAT(TerminalNames(*c), ElementsAre("wifi_ready"));
  const auto lost = EventsOf(*c, "dhcp_authority_runtime");
  ASSERT_EQ(lost.size(), 1u);
  EXPECT_EQ(lost[0].result, "fail");
  EXPECT_EQ(lost[0].error_code, "authority_lost");
  EXPECT_EQ(lost[0].error_msg, s.error);
}

TEST_F(DhcpAuthorityTest, AReplacedServersFailureChangesNothing) {
  auto c = Make(LegacyOptions());
  ctl_ = c.get();
  ASSERT_FALSE(c->Up());
  // Replaces the server after the connect, so the error below comes from one the attempt no longer
  // uses.
  ControllerTestPeer::SetDhcp(*c, Server());
  ASSERT_TRUE(server_->fatal().TryPut({MakeError("old server")}));
  // An empty queue shows that the error was taken out. Without this wait the test could pass
  // before anyone had looked at it.
  ASSERT_TRUE(telemetry::Eventually([&] { return server_->fatal().size() == 0; }));
  c.reset();  // the watcher has ended once the controller is gone
  EXPECT_TRUE(Reasons().empty());
}

}  // namespace
}  // namespace vx::wifi::testing
