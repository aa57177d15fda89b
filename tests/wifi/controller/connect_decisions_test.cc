// The connect's pure decisions: what a failed bring-up offers, and the
// Wi-Fi hardware decision before a Mobile Hotspot attempt.
#include "wifi/controller/connect_decisions.h"

#include <gtest/gtest.h>

#include "modernhotspot/op_error.h"
#include "wifi/support/controller_fixture.h"
#include "winnet/gateway/gateway_error.h"
#include "winnet/tun/foreign_tun_error.h"
#include "winnet/underlay/physical_underlay_error.h"

namespace vx::wifi::testing {
namespace {

// Checks what is decided before a Mobile Hotspot attempt and after a failed one. Two tables call
// DecideFallback and DecideModernHardware directly with made-up errors and counts. The fixture
// test then runs a whole Up with scripted steps, so that a bring-up failure passes through the
// fallback decision to the gateway preflight and ends in the status and the terminal event.
Error Modern(const char* code) {
  return modernhotspot::MakeOpError(modernhotspot::ErrorCode(code), modernhotspot::kPhaseStart);
}

TEST(FallbackDecisionTest, OffersOnlyAfterTheHotspotStepsOrAnIncapablePC) {
  // The first four fields are the inputs, and the last three the decision expected from them.
  struct Case {
    Error err;
    const char* step;
    const char* mode;
    LegacyFailureFields legacy;
    const char* code;
    const char* reason;
    bool offerable;
  };
  // The reason is the code if there is one, else the step, else hotspot_unavailable. A plain error
  // at hotspot_start thus has no code and the reason hotspot_start. Whether an offer follows is a
  // separate matter: node_ready has a reason but no offer, and at legacy_hotspot_preflight the
  // code decides, with legacy_no_physical_wlan offering and legacy_timeout not.
  const Case cases[] = {
      {Modern("band_unsupported"),
       "modern_hotspot_start",
       "hotspot",
       {},
       "band_unsupported",
       "band_unsupported",
       true},
      {MakeError("x"), "hotspot_start", "hotspot", {}, "", "hotspot_start", true},
      {MakeError("x"), "ics_bind", "", {}, "", "ics_bind", true},
      {MakeError("x"), "node_ready", "hotspot", {}, "", "node_ready", false},
      {MakeError("x"),
       "legacy_hotspot_preflight",
       "hotspot",
       {.code = "legacy_no_physical_wlan"},
       "legacy_no_physical_wlan",
       "legacy_no_physical_wlan",
       true},
      {MakeError("x"),
       "legacy_hotspot_preflight",
       "hotspot",
       {.code = "legacy_timeout"},
       "legacy_timeout",
       "legacy_timeout",
       false},
      // Gateway mode never offers itself.
      {Modern("band_unsupported"),
       "modern_hotspot_start",
       "gateway",
       {},
       "band_unsupported",
       "band_unsupported",
       false},
      {MakeError("x"), "", "hotspot", {}, "", "hotspot_unavailable", false},
      // The legacy code comes first, then foreign TUN, underlay, modern.
      {Join({Modern("start_failed"), winnet::MakePhysicalUnderlayError({}),
             winnet::MakeForeignTunError(winnet::ForeignTunCode::kPresent, {})}),
       "dhcp_start",
       "hotspot",
       {},
       "foreign_tun_present",
       "foreign_tun_present",
       true},
      {Join({Modern("start_failed"), winnet::MakePhysicalUnderlayError({})}),
       "dhcp_start",
       "hotspot",
       {},
       "physical_underlay_unavailable",
       "physical_underlay_unavailable",
       true},
      {Modern("start_failed"),
       "bypass_setup",
       "hotspot",
       {.code = "legacy_command_failed", .attempt_count = 3, .probe_phase = "service"},
       "legacy_command_failed",
       "legacy_command_failed",
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.step) + " " + c.mode + " " + c.code);
    const FallbackDecision d = DecideFallback(c.err, c.step, c.mode, c.legacy);
    EXPECT_EQ(d.code, c.code);
    EXPECT_EQ(d.reason, c.reason);
    EXPECT_EQ(d.offerable, c.offerable);
    // The legacy attempt count and probe phase pass through unchanged, 3 and service in the last
    // row, and stay at their defaults where a row sets none.
    EXPECT_EQ(d.attempt_count, c.legacy.attempt_count);
    EXPECT_EQ(d.probe_phase, c.legacy.probe_phase);
  }
}

TEST(ModernHardwareDecisionTest, ContinueGatewayOrBlocked) {
  struct Case {
    ModernHardwareProbeResult probe;
    const char* decision;
    const char* error;
  };
  // The two counts need not agree: 2 physical adapters and 1 in WinRT continue. No adapter in
  // either leads to gateway mode, while a physical one that WinRT doesn't list blocks. A probe
  // that failed proves nothing about the hardware, so the attempt continues and the error is
  // passed along.
  const Case cases[] = {
      {{.physical_count = 2, .winrt_count = 1}, "continue", ""},
      {{.physical_count = 0, .winrt_count = 0}, "gateway", ""},
      {{.physical_count = 1, .winrt_count = 0},
       "blocked",
       "modernhotspot inspect: wifi_adapter_not_found"},
      {{.error = MakeError("GetAdaptersAddresses: boom")},
       "continue",
       "GetAdaptersAddresses: boom"},
  };
  for (const Case& c : cases) {
    const ModernHardwareDecision d = DecideModernHardware(c.probe);
    EXPECT_EQ(d.decision, c.decision);
    EXPECT_EQ(d.error.text(), c.error);
  }
  // The error's text names only the phase and the code, so the cause has to be read from the op
  // error itself.
  const Error blocked = DecideModernHardware({.physical_count = 1, .winrt_count = 0}).error;
  const auto* op = modernhotspot::FirstOpError(blocked);
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->cause.text(), "physical Wi-Fi exists but WinRT WiFiAdapter inventory is empty");
  EXPECT_EQ(SnapshotWiFiAccess("denied_by_user"), "denied_by_user");
  // An access value that isn't recognised is reduced to plain unknown, without its number, while a
  // recognised one is kept as it is.
  EXPECT_EQ(SnapshotWiFiAccess("unknown_7"), "unknown");
}

class FallbackOfferTest : public ControllerTest {};

TEST_F(FallbackOfferTest, AFailedPreflightIsJoinedInFrontAndNothingIsOffered) {
  // The steps are scripted before the controller exists, so the bring-up step captures this
  // pointer by reference. It must be set before Up runs.
  Controller* ctl = nullptr;
  std::vector<std::string> asked;
  Options o = TestOptions();
  // One adapter in both counts lets the hotspot attempt go ahead, and is what the fallback
  // preflight later receives as present.
  o.seams.steps.modern_hardware_probe = [](const Context&) {
    return ModernHardwareProbeResult{.physical_count = 1, .winrt_count = 1};
  };
  o.seams.steps.bring_up = [&](const Context&) {
    // The fallback decision depends on the step reached. At hotspot_start a fallback may be
    // offered, so the gateway preflight gets asked.
    ControllerTestPeer::SetAttemptStep(*ctl, "hotspot_start");
    return MakeError("hosted network did not start");
  };
  o.seams.steps.preflight_gateway_fallback = [&](const Context&, std::string_view reason,
                                                 std::string_view wifi) {
    asked.push_back(std::string(reason) + "/" + std::string(wifi));
    // The preflight refuses, which must withdraw the offer that the decision alone would have
    // made.
    return winnet::NewGatewayError(winnet::kGatewayEnterpriseNetworkUnsupported, {});
  };
  auto c = Make(std::move(o));
  ctl = c.get();
  const Error err = c->Up();
  // The preflight's error stands in front of the original one, and its code is the one that the
  // status and the terminal event report. The step still names the place where the hotspot failed.
  EXPECT_EQ(err.text(), "gateway_enterprise_network_unsupported\nhosted network did not start");
  // A single entry shows that the preflight ran once, with the step as its reason because the
  // bring-up error has no code.
  EXPECT_EQ(asked, std::vector<std::string>{"hotspot_start/present"});
  const Status s = c->Status();
  EXPECT_EQ(s.state, "error");
  EXPECT_EQ(s.step, "hotspot_start");
  EXPECT_EQ(s.error_code, "gateway_enterprise_network_unsupported");
  // Equal to a default value, so the status carries no offer.
  EXPECT_EQ(s.fallback, FallbackStatus{});
  EXPECT_EQ(Terminals(*c).at(0).attributes["failure_code"],
            "gateway_enterprise_network_unsupported");
}

}  // namespace
}  // namespace vx::wifi::testing
