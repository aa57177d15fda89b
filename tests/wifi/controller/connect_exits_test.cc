// Every way out of a connect leaves the status, the returned error and the
// terminal event of its row, with scripted bring-ups.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "modernhotspot/op_error.h"
#include "wifi/dhcp/dhcp_server.h"
#include "wifi/support/controller_fixture.h"
#include "wifi/support/manager_without_gateway.h"
#include "winnet/gateway/gateway_error.h"
#include "winnet/tun/foreign_tun_error.h"

namespace vx::wifi::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Drives a controller through scripted recovery, probe, bring-up and teardown steps and checks
// what each way out of a connect leaves behind. A table covers the plain exits with one new
// controller per row; the tests after it cover exits that need a quota recovery generation, a
// second attempt or closer looks at events and logs. Steps are installed in the options before the
// controller exists, so a step that acts on the controller goes through a reference to the
// fixture's pointer, which is filled once construction returns. The returned error, the status
// record and the terminal event are compared separately, because one exit can word them
// differently.
struct ExitCase {
  const char* name;
  // Rows that leave this out connect in auto mode. The text reaches UpMode unparsed, so a row may
  // carry blanks and capitals.
  const char* mode = "auto";
  // Changes the options before the controller is built; `ctl` is set once
  // it is.
  std::function<void(Options&, Controller*& ctl)> arrange;
  const char* state;
  const char* step;
  const char* error_code;
  // The record's own text, which need not match the returned error: the L7 row records a general
  // sentence, while its returned error ends in the cause.
  const char* error;
  const char* returned;
  const char* terminal;  // "" for none
};

// Holds a second, non-owning pointer to the controller, so that steps written before construction
// can reach it. The unique_ptr given to the test is the owner, and the pointer is stale once that
// is destroyed.
class ConnectExitsTest : public ControllerTest {
 protected:
  // Hands over ctl_ by reference. While arrange runs it is still null, or the previous row's
  // controller, and a step that captured the reference reads the new value when it is called
  // later.
  std::unique_ptr<Controller> MakeWith(const std::function<void(Options&, Controller*&)>& arrange) {
    Options o = TestOptions();
    // Calling an empty std::function throws, so a row without an arrange has to be skipped here.
    if (arrange) arrange(o, ctl_);
    auto c = Make(std::move(o));
    // Has to happen before the first connect, because the scripted steps dereference this pointer.
    ctl_ = c.get();
    return c;
  }
  Controller* ctl_ = nullptr;
};

// The stage and the cause go in with the code, but the test that uses this expects the code alone,
// both as the error's text and as the record's error_code.
Error GatewayFailure(winnet::GatewayErrorCode code) {
  return winnet::NewGatewayStageError(code, "physical_row_read", MakeError("probe"));
}

TEST_F(ConnectExitsTest, EachExitLeavesItsRow) {
  const ExitCase cases[] = {
      {.name = "L3 offline recovery",
       .arrange =
           [](Options& o, Controller*&) {
             // This failure writes nothing to the record, so the row expects state off with no
             // step or error, while the caller still gets the text and wifi_failed is still sent.
             o.seams.steps.ensure_offline_recovery = [] { return MakeError("still stuck"); };
           },
       .state = "off",
       .step = "",
       .error_code = "",
       .error = "",
       .returned = "still stuck",
       .terminal = "wifi_failed"},
      {.name = "L4 foreign TUN",
       .arrange =
           [](Options& o, Controller*&) {
             // The refusal code comes back twice, as the record's error_code and inside the
             // returned text; the record's error is a full sentence for the user instead.
             o.seams.steps.preheal_stale_tun = [] {
               return winnet::MakeForeignTunError(winnet::ForeignTunCode::kStopDenied, {});
             };
           },
       .state = "error",
       .step = "foreign_tun_preflight",
       .error_code = "foreign_tun_stop_denied",
       .error = "检测到同名网络适配器，但无法证明它属于本次加速；请先关闭第三方 VPN 后重新检测",
       .returned = "启动前 TUN 归属检查失败: foreign_tun_stop_denied",
       .terminal = "wifi_failed"},
      {.name = "L6 no gateway manager",
       .mode = "gateway",
       .arrange =
           [this](Options& o, Controller*&) {
             // The lock-checking manager sits inside the wrapper, so calls the wrapper forwards
             // are still checked. The controller sees only the outer one.
             o.seams.network = std::make_shared<ManagerWithoutGateway>(
                 std::make_shared<LockCheckingManager>(winnet::New(), rules_));
           },
       .state = "error",
       .step = "gateway_preflight",
       .error_code = "gateway_adapter_unsupported",
       .error = "当前平台不支持非热点模式",
       .returned = "非热点模式不可用",
       .terminal = "wifi_failed"},
      {.name = "L7 no route-pin backend",
       .mode = "gateway",
       .arrange =
           [](Options& o, Controller*&) {
             // The factory itself fails here, so there is no pins backend to use. The cause
             // reaches the caller after a prefix, but the record keeps only the general sentence
             // and a code.
             o.seams.gateway_pins_backend =
                 []() -> Result<std::shared_ptr<ModernControllerBackend>> {
               return MakeError("ProgramData 未设置");
             };
           },
       .state = "error",
       .step = "gateway_recovery",
       .error_code = "gateway_ownership_journal",
       .error = "初始化非热点模式恢复组件失败",
       .returned = "初始化非热点模式失败: ProgramData 未设置",
       .terminal = "wifi_failed"},
      {.name = "L8 backend configuration",
       .arrange = [](Options& o, Controller*&) { o.backend_mode = "wifi"; },
       .state = "error",
       .step = "modern_backend_init",
       .error_code = "",
       .error = "无效 VX_WIFI_BACKEND=\"wifi\"（仅支持 auto/modern/legacy）",
       .returned = "WiFi backend 配置/初始化失败: 无效 VX_WIFI_BACKEND=\"wifi\"（仅支持 "
                   "auto/modern/legacy）",
       .terminal = "wifi_failed"},
      {.name = "L12 failure without an offer",
       .arrange =
           [](Options& o, Controller*& ctl) {
             o.seams.steps.bring_up = [&ctl](const Context&) {
               // The step set last before the failure is the one the record keeps. A plain error
               // brings no code, so error_code stays empty.
               ControllerTestPeer::SetAttemptStep(*ctl, "node_ready");
               return MakeError("no node");
             };
           },
       .state = "error",
       .step = "node_ready",
       .error_code = "",
       .error = "no node",
       .returned = "no node",
       .terminal = "wifi_failed"},
      {.name = "L12 failure with an offer",
       .arrange =
           [](Options& o, Controller*& ctl) {
             o.seams.steps.bring_up = [&ctl](const Context&) {
               // Here the failure carries a code, which becomes the record's error_code beside the
               // step set on this line.
               ControllerTestPeer::SetAttemptStep(*ctl, "modern_hotspot_start");
               return modernhotspot::MakeOpError(modernhotspot::ErrorCode("band_unsupported"),
                                                 modernhotspot::kPhaseStart);
             };
             // An empty Error means that gateway mode would work, which turns the failed hotspot
             // start into fallback_offer. The attempt itself still ends with wifi_failed.
             o.seams.steps.preflight_gateway_fallback = [](const Context&, std::string_view,
                                                           std::string_view) { return Error(); };
           },
       .state = "fallback_offer",
       .step = "modern_hotspot_start",
       .error_code = "band_unsupported",
       .error = "modernhotspot start: band_unsupported",
       .returned = "modernhotspot start: band_unsupported",
       .terminal = "wifi_failed"},
      {.name = "success",
       .arrange =
           [](Options& o, Controller*&) {
             // The step sets nothing and only succeeds, so state on and step connected are written
             // by the controller.
             o.seams.steps.bring_up = [](const Context&) { return Error(); };
           },
       .state = "on",
       .step = "connected",
       .error_code = "",
       .error = "",
       .returned = "",
       .terminal = "wifi_ready"},
      {.name = "success in gateway mode",
       .mode = " GATEWAY ",
       .arrange =
           [](Options& o, Controller*&) {
             // The mode " GATEWAY " is read without its blanks and capitals, so this step runs,
             // and the record ends at gateway_ready_for_setup instead of connected.
             o.seams.steps.bring_up_gateway = [](const Context&) { return Error(); };
           },
       .state = "on",
       .step = "gateway_ready_for_setup",
       .error_code = "",
       .error = "",
       .returned = "",
       .terminal = "wifi_ready"},
  };
  for (const ExitCase& c : cases) {
    // All rows share the checks below, so the trace is what names the failing row.
    SCOPED_TRACE(c.name);
    // A new controller for each row keeps the step, code and events of one exit out of the next.
    auto ctl = MakeWith(c.arrange);
    const Error err = ctl->UpMode(c.mode);
    EXPECT_EQ(err.text(), c.returned);
    const Status s = ctl->Status();
    EXPECT_EQ(s.state, c.state);
    EXPECT_EQ(s.step, c.step);
    EXPECT_EQ(s.error_code, c.error_code);
    EXPECT_EQ(s.error, c.error);
    if (std::string_view(c.terminal).empty()) {
      EXPECT_THAT(TerminalNames(*ctl), IsEmpty());
    } else {
      // ElementsAre asks for exactly one event, so a second terminal event fails the row just as a
      // missing one does.
      EXPECT_THAT(TerminalNames(*ctl), ElementsAre(c.terminal));
    }
    // Whatever the outcome, a connect must not leave the intent marked as a disconnect in
    // progress.
    EXPECT_FALSE(ControllerTestPeer::IntentOf(*ctl).down_active);
  }
}

// The mode is refused before an attempt begins, so the whole record must equal the earlier one,
// and neither a funnel row nor a start event may appear.
TEST_F(ConnectExitsTest, AnInvalidModeChangesNothingAndSendsNothing) {
  auto c = Make();
  const Status before = c->Status();
  EXPECT_EQ(c->UpMode("wifi").text(), "无效连接方式 \"wifi\"（仅支持 auto/hotspot/gateway）");
  EXPECT_EQ(c->Status(), before);
  EXPECT_TRUE(Funnel(*c).empty());
  EXPECT_TRUE(EventsOf(*c, "wifi_attempt_start").empty());
}

// RecoverUp takes the context and the generation that BeginQuotaRecovery handed out. Both calls
// here are refused before any bring-up, which the counter confirms at the end.
TEST_F(ConnectExitsTest, TheQuotaRecoveryFormGivesWayToANewerGeneration) {
  int bring_ups = 0;
  auto c = MakeWith([&](Options& o, Controller*& ctl) {
    // ctl is itself a reference to the fixture's pointer, so this capture stays valid after the
    // arrange call has returned.
    o.seams.steps.bring_up = [&](const Context&) {
      ++bring_ups;
      // A user's connect or disconnect moves the recovery on meanwhile.
      ControllerTestPeer::InvalidateQuotaRecovery(*ctl);
      return Error();
    };
  });
  const Status before = c->Status();
  // The recovery is live and gen is current, so gen + 1 in the first call is the only thing that
  // does not fit.
  const auto [recovery, gen] = ControllerTestPeer::BeginQuotaRecovery(*c);
  // L1: superseded before it starts.
  Error l1 = ControllerTestPeer::RecoverUp(*c, recovery, gen + 1);
  EXPECT_EQ(l1.text(), "配额恢复已取消: context canceled");
  // Callers must still be able to recognise a cancellation after the prefix has been put in front.
  EXPECT_TRUE(IsContextError(l1));
  EXPECT_EQ(c->Status(), before);
  EXPECT_TRUE(Funnel(*c).empty());
  // L2: a disconnect asked for the stop.
  ControllerTestPeer::SetCancelRequested(*c);
  // The generation fits this time, so the refusal comes from the cancel request alone and has a
  // text of its own.
  EXPECT_EQ(ControllerTestPeer::RecoverUp(*c, recovery, gen).text(),
            "WiFi 断开正在进行: context canceled");
  EXPECT_EQ(bring_ups, 0);
}

// The bring-up succeeds, but the generation it ran for is gone when it returns, so the new network
// has to be taken down again. A generation that moves earlier, during the offline recovery, ends
// with state off and no terminal event instead.
TEST_F(ConnectExitsTest, AQuotaReconnectWhoseGenerationMovedDuringTheBringUpIsTornDown) {
  // Declared before the controller and so destroyed after it, because the teardown step refers to
  // it as long as the controller lives.
  std::vector<std::string> teardowns;
  auto c = MakeWith([&](Options& o, Controller*& ctl) {
    o.seams.steps.bring_up = [&](const Context&) {
      // Runs after RecoverUp has accepted gen. Moved any earlier, the call would be refused at the
      // start and no teardown would be needed.
      ControllerTestPeer::InvalidateQuotaRecovery(*ctl);
      return Error();
    };
    o.seams.steps.teardown = [&](std::string_view reason) {
      teardowns.emplace_back(reason);
      return Error();
    };
  });
  const auto [recovery, gen] = ControllerTestPeer::BeginQuotaRecovery(*c);
  Error err = ControllerTestPeer::RecoverUp(*c, recovery, gen);
  EXPECT_EQ(err.text(), "WiFi 启动上下文失效: context canceled");
  EXPECT_THAT(teardowns, ElementsAre("quota_recovery_cancelled"));
  const Status s = c->Status();
  EXPECT_EQ(s.state, "error");
  EXPECT_EQ(s.error, "WiFi 启动上下文失效: context canceled");
  // The text ends in a cancelled context, yet this exit counts as a failure and not as
  // wifi_cancelled.
  EXPECT_THAT(TerminalNames(*c), ElementsAre("wifi_failed"));
}

// A count of 0 physical adapters sends an auto connect into gateway mode. When the gateway
// preflight then fails, the record is in state error with the gateway code, but the terminal event
// is wifi_cancelled and nothing is offered.
TEST_F(ConnectExitsTest, APCWithoutWiFiRunsGatewayModeAndAFailedPreflightCancels) {
  auto c = MakeWith([](Options& o, Controller*&) {
    // Zero adapters with no error is a definite answer; a probe that returns an error is treated
    // as inconclusive and does not reroute.
    o.seams.steps.modern_hardware_probe = [](const Context&) {
      return ModernHardwareProbeResult{.physical_count = 0};
    };
    o.seams.steps.preflight_gateway_fallback = [](const Context&, std::string_view reason,
                                                  std::string_view wifi) {
      // No hotspot failure came first, so the reason is empty and only the missing hardware is
      // passed on.
      EXPECT_EQ(reason, "");
      EXPECT_EQ(wifi, "absent");
      return GatewayFailure(winnet::kGatewayIPv6BypassRisk);
    };
  });
  Error err = c->Up();
  EXPECT_EQ(err.text(), "gateway_ipv6_bypass_risk");
  const Status s = c->Status();
  EXPECT_EQ(s.state, "error");
  EXPECT_EQ(s.step, "gateway_preflight");
  EXPECT_EQ(s.error_code, "gateway_ipv6_bypass_risk");
  EXPECT_EQ(
      s.error,
      "当前设备可能通过 IPv6 绕过代理；本版不会禁用 IPv6 或修改路由，请继续使用热点方式或更换网络");
  EXPECT_EQ(s.active_mode, "gateway");
  EXPECT_EQ(s.backend, "gateway");
  EXPECT_FALSE(s.fallback.offered);
  EXPECT_THAT(TerminalNames(*c), ElementsAre("wifi_cancelled"));
  std::vector<std::string> preflights;
  for (const auto& e : Funnel(*c)) {
    if (e.event_name == "compatibility_preflight") {
      preflights.push_back(e.attributes["failure_code"].get<std::string>());
    }
  }
  // The order counts: one attempt reports the missing hardware first and the gateway refusal
  // second.
  EXPECT_THAT(preflights, ElementsAre("no_wifi_hardware", "gateway_ipv6_bypass_risk"));
  // One line must hold these three fields side by side and in this order; the rest of it is left
  // open.
  EXPECT_THAT(
      lines_.ControllerEvents(),
      ::testing::Contains(::testing::HasSubstr(
          R"("operation":"wifi_hardware_absent","outcome":"rerouted","reason":"no_wifi_hardware")")));
}

// A failed probe proves nothing about the hardware, so the attempt goes on to the usual bring-up
// and only a log line tells of it.
TEST_F(ConnectExitsTest, AnInconclusiveHardwareProbeGoesOn) {
  bool brought_up = false;
  auto c = MakeWith([&](Options& o, Controller*&) {
    o.seams.steps.modern_hardware_probe = [](const Context&) {
      return ModernHardwareProbeResult{
          .error = MakeError("adapter_listing", "GetAdaptersAddresses: boom")};
    };
    o.seams.steps.bring_up = [&](const Context&) {
      brought_up = true;
      return Error();
    };
  });
  // An Error is true when it holds a failure, so this expects a successful connect.
  EXPECT_FALSE(c->Up());
  EXPECT_TRUE(brought_up);
  // The line shows the short kind adapter_listing and not the longer cause.
  EXPECT_THAT(lines_.Lines(),
              ::testing::Contains("[wifi] modern Wi-Fi hardware preflight inconclusive "
                                  "(adapter_listing); preserving existing path\n"));
}

// One physical adapter with none listed is neither missing hardware nor an inconclusive probe, so
// the attempt stops before the bring-up with a code of its own.
TEST_F(ConnectExitsTest, HardwareWithoutAListedAdapterIsBlocked) {
  bool brought_up = false;
  auto c = MakeWith([&](Options& o, Controller*&) {
    o.seams.steps.modern_hardware_probe = [](const Context&) {
      return ModernHardwareProbeResult{
          .physical_count = 1, .winrt_count = 0, .winrt_access = "denied_by_system"};
    };
    o.seams.steps.bring_up = [&](const Context&) {
      brought_up = true;
      return Error();
    };
  });
  Error err = c->Up();
  EXPECT_FALSE(brought_up);
  EXPECT_EQ(err.text(), "modernhotspot inspect: wifi_adapter_not_found");
  const Status s = c->Status();
  EXPECT_EQ(s.state, "error");
  EXPECT_EQ(s.step, "modern_wifi_adapter_probe");
  EXPECT_EQ(s.error_code, "wifi_adapter_not_found");
  const auto terminals = Terminals(*c);
  // Ends the test here if the list is empty, before the index below would read past its end.
  ASSERT_EQ(terminals.size(), 1u);
  EXPECT_EQ(terminals[0].attributes["failure_code"], "wifi_adapter_not_found");
  // The event and the record name the place differently: compatibility_preflight here,
  // modern_wifi_adapter_probe as the record's step.
  EXPECT_EQ(terminals[0].attributes["failed_step"], "compatibility_preflight");
  // The snapshot may come after Up has returned, so it is polled for before it is read.
  ASSERT_TRUE(
      telemetry::Eventually([&] { return EventsOf(*c, "windows_hotspot_snapshot").size() == 1; }));
  const auto snap = EventsOf(*c, "windows_hotspot_snapshot").at(0);
  // The probe's physical_count of 1, winrt_count of 0 and winrt_access appear in the event under
  // these three names.
  EXPECT_EQ(snap.extra["physical_wifi_count"], 1);
  EXPECT_EQ(snap.extra["wifi_match_count"], 0);
  EXPECT_EQ(snap.extra["wifi_access"], "denied_by_system");
}

// The first attempt fails with a code, an attempt count of 2 and a probe phase. The second fails
// earlier, in the offline recovery, and has to show an empty code, 0 and an empty phase.
TEST_F(ConnectExitsTest, AStaleFailureOfTheLastAttemptDoesNotDescribeTheNext) {
  bool recovery_fails = false;
  auto c = MakeWith([&](Options& o, Controller*& ctl) {
    o.seams.steps.bring_up = [&ctl](const Context&) {
      ControllerTestPeer::SetAttemptStep(*ctl, "modern_hotspot_start");
      return modernhotspot::MakeOpError(modernhotspot::ErrorCode("band_unsupported"),
                                        modernhotspot::kPhaseStart);
    };
    // The empty code leaves band_unsupported from the operation error in place; the count and the
    // phase are there for the second attempt to shed.
    o.seams.steps.legacy_failure = [](const Error&) {
      return LegacyFailureFields{.code = "", .attempt_count = 2, .probe_phase = "ics"};
    };
    // A failure without a gateway code: the attempt's own code stays.
    o.seams.steps.preflight_gateway_fallback = [](const Context&, std::string_view,
                                                  std::string_view) {
      return MakeError("gateway mode unavailable here");
    };
    o.seams.steps.ensure_offline_recovery = [&]() -> Error {
      if (!recovery_fails) return {};
      // Unlike the L3 row, this recovery writes state and step itself before it fails, so the
      // record shows offline_recovery instead of staying off.
      ControllerTestPeer::Edit(*ctl, [](Controller& x) {
        ControllerTestPeer::Record(x).state = "error";
        ControllerTestPeer::Record(x).step = "offline_recovery";
      });
      return MakeError("恢复上次网络状态失败: journal");
    };
  });
  ASSERT_TRUE(c->Up());
  ASSERT_EQ(c->Status().error_code, "band_unsupported");
  ASSERT_EQ(c->Status().attempt_count, 2);
  // Set only after the first attempt, which must get past the recovery to leave its details
  // behind.
  recovery_fails = true;
  ASSERT_TRUE(c->Up());
  const Status s = c->Status();
  EXPECT_EQ(s.step, "offline_recovery");
  EXPECT_EQ(s.error_code, "");
  EXPECT_EQ(s.attempt_count, 0);
  EXPECT_EQ(s.probe_phase, "");
  const auto terminals = Terminals(*c);
  ASSERT_EQ(terminals.size(), 2u);
  // The record has no error_code, so the event's failure_code is the step's name, and failed_step
  // is unknown.
  EXPECT_EQ(terminals[1].attributes["failure_code"], "offline_recovery");
  EXPECT_EQ(terminals[1].attributes["failure_class"], "local_policy");
  EXPECT_EQ(terminals[1].attributes["failed_step"], "unknown");
  const auto failed = EventsOf(*c, "wifi_failed");
  ASSERT_EQ(failed.size(), 2u);
  EXPECT_EQ(failed[1].error_code, "offline_recovery");
}

}  // namespace
}  // namespace vx::wifi::testing

namespace vx::wifi::testing {
namespace {

// The generation still fits when RecoverUp begins and moves before the attempt is committed. The
// text therefore differs from the early refusal, and the record stays off with no terminal event.
TEST_F(ConnectExitsTest, ALateCancelOrAGenerationMovedBeforeTheCommitEndsCancelled) {
  // L9: the quota recovery moved on while the offline recovery ran.
  auto c = MakeWith([](Options& o, Controller*& ctl) {
    o.seams.steps.ensure_offline_recovery = [&ctl] {
      ControllerTestPeer::InvalidateQuotaRecovery(*ctl);
      // The recovery reports success, so the moved generation is the only reason to stop.
      return Error();
    };
  });
  const auto [recovery, gen] = ControllerTestPeer::BeginQuotaRecovery(*c);
  EXPECT_EQ(ControllerTestPeer::RecoverUp(*c, recovery, gen).text(),
            "WiFi 启动已取消: context canceled");
  EXPECT_EQ(c->Status().state, "off");
  EXPECT_TRUE(TerminalNames(*c).empty());
}

// A cancel request outweighs a bring-up that succeeded: the caller gets a cancellation and the row
// ends with wifi_cancelled, not wifi_ready.
TEST_F(ConnectExitsTest, ACancelAfterASuccessfulBringUpIsACancellation) {
  // L14: a disconnect asks for the stop right after the bring-up returned.
  auto c = MakeWith([](Options& o, Controller*& ctl) {
    o.seams.steps.bring_up = [&ctl](const Context&) {
      ControllerTestPeer::SetCancelRequested(*ctl);
      return Error();
    };
  });
  const Error err = c->Up();
  EXPECT_EQ(err.text(), "WiFi 启动已取消: context canceled");
  EXPECT_EQ(c->Status().state, "starting");  // the pending Down sets it
  EXPECT_THAT(TerminalNames(*c), ElementsAre("wifi_cancelled"));
}

TEST_F(ConnectExitsTest, AQuotaReconnectMeetsABlockedGatewayCleanup) {
  // L5: only the quota form reaches it; a user's connect is refused before.
  auto c = Make();
  // Sets the flag directly, so the refusal does not depend on running a gateway cleanup that
  // fails.
  ControllerTestPeer::SetGatewayCleanupBlocked(*c, true);
  const auto [recovery, gen] = ControllerTestPeer::BeginQuotaRecovery(*c);
  const Error err = ControllerTestPeer::RecoverUp(*c, recovery, gen);
  EXPECT_EQ(err.text(), "非热点模式 cleanup 尚未完成: gateway_cleanup_failed");
  const Status s = c->Status();
  EXPECT_EQ(s.step, "teardown_failed");
  EXPECT_EQ(s.error_code, "gateway_cleanup_failed");
  // The record changes to teardown_failed, yet the refused reconnect sends no terminal event.
  EXPECT_TRUE(TerminalNames(*c).empty());
}

}  // namespace
}  // namespace vx::wifi::testing
