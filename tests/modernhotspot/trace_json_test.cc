/*
 * Pins down the JSON form of traces, diagnostics and route pins. Whole strings are compared where
 * key order or a left-out key matters, and single keys where only the value does. Optional fields
 * are dropped when empty or zero, while ordinary fields are written even at zero, false or an
 * empty list.
 */
#include <gtest/gtest.h>

#include "base/json.h"
#include "modernhotspot/diagnostic.h"
#include "modernhotspot/operation_trace.h"
#include "modernhotspot/records.h"

namespace vx::modernhotspot {
namespace {

TEST(TraceJsonTest, KeysInOrderWithEmptyDriverFieldsLeftOut) {
  WinRTOperationTrace t;
  t.operation_generation = 3;
  t.pre = WinRTOperationPre{.tethering_state = kStateOff,
                            .profile_source = kProfileSourceBoth,
                            .profile_match_count = 1,
                            .profile_candidate_count = 2,
                            .adapter_match_count = 1,
                            .radio_state = kRadioOn,
                            .wifi_access = "allowed",
                            .capability = kCapabilityEnabled,
                            .requested_band = kBand24GHz,
                            .band_readback = kBand24GHz,
                            .ics_state = "running",
                            .driver_problem_code_known = true};
  t.result = WinRTOperationResult{.status = kWinRTStatusStatusUnavailable,
                                  .status_code = -1,
                                  .hresult_family = kFamilyNone,
                                  .native_code_present = true,
                                  .additional_error_class = kErrorClassNone,
                                  .failure_layer = kLayerResult,
                                  .action = kActionNone};
  t.cleanup.tethering_pre_state = kStateOn;
  t.cleanup.tethering_post_state = kStateOff;
  EXPECT_EQ(
      DumpJson(ToJson(t)),
      R"({"operation_generation":3,"pre":{"tethering_state":"off","profile_source":"both",)"
      R"("profile_match_count":1,"profile_candidate_count":2,"adapter_match_count":1,)"
      R"("radio_state":"on","wifi_access":"allowed","capability":"enabled",)"
      R"("requested_band":"2_4_ghz","band_readback":"2_4_ghz","ics_state":"running",)"
      R"("concurrent_op":false},"result":{"winrt_status":"status_unavailable",)"
      R"("winrt_status_code":-1,"hresult_family":"none","additional_error_class":"none",)"
      R"("async_elapsed_ms":0,"timed_out":false,"cancelled":false,"failure_layer":"result",)"
      R"("action":"none"},"cleanup":{"tethering_pre_state":"on","tethering_post_state":"off",)"
      R"("owned_by_us":false,"stop_steps":[],"radio_changed":false,"adapter_changed":false,)"
      R"("residual":[]}})");
}

TEST(TraceJsonTest, DriverFieldsAndNativeCodeWhenSet) {
  WinRTOperationTrace t;
  t.pre.driver_provider = "Contoso";
  t.pre.driver_version = "1.2";
  t.pre.driver_date = "2024-01-31";
  t.pre.driver_problem_code = 43;
  // Larger than a signed 32-bit integer can hold (2147483647), so the field and its JSON number
  // must not narrow it, or the value would come out negative.
  t.result.native_code = 2147942405;
  // Taken by index, so the check for stop_tethering_ok below also fixes the order of that table: a
  // step inserted before it would break this test.
  t.cleanup.stop_steps = {CleanupStep(kCleanupSteps[3])};
  t.cleanup.residual = {kResidualRouteJournal};
  auto j = ToJson(t);
  EXPECT_EQ(j["pre"]["driver_provider"], "Contoso");
  EXPECT_EQ(j["pre"]["driver_version"], "1.2");
  EXPECT_EQ(j["pre"]["driver_date"], "2024-01-31");
  EXPECT_EQ(j["pre"]["driver_problem_code"], 43);
  EXPECT_FALSE(j["pre"].contains("driver_problem_code_known"));
  EXPECT_EQ(j["result"]["native_code"], 2147942405);
  EXPECT_FALSE(j["result"].contains("native_code_present"));
  EXPECT_EQ(DumpJson(j["cleanup"]["stop_steps"]), R"(["stop_tethering_ok"])");
  EXPECT_EQ(DumpJson(j["cleanup"]["residual"]), R"(["route_journal"])");
}

TEST(TraceJsonTest, DiagnosticLeavesOutZeroCountDurationAndNoTrace) {
  // Count, duration and trace are left at their defaults, and all three keys must be missing, not
  // written as 0 or null.
  Diagnostic d{.code = kDiagPinsActive, .phase = kPhasePrepare, .outcome = kOutcomeOk};
  EXPECT_EQ(DumpJson(ToJson(d)), R"({"code":"pins_active","phase":"prepare","outcome":"ok"})");
  auto trace = std::make_shared<WinRTOperationTrace>();
  trace->operation_generation = 9;
  Diagnostic full{.code = kDiagWinRTOperation,
                  .phase = kPhaseStart,
                  .outcome = kOutcomeTimeout,
                  .count = 2,
                  .duration_ms = 15,
                  .operation = trace};
  // With the optional fields set they all appear, and the trace is nested as an object under
  // "operation".
  auto j = ToJson(full);
  EXPECT_EQ(j["count"], 2);
  EXPECT_EQ(j["duration_ms"], 15);
  EXPECT_EQ(j["operation"]["operation_generation"], 9);
  EXPECT_EQ(PrefixedDiagnosticCode(kDiagPrefixTunOper, "up").str(), "tun_oper_up");
}

TEST(TraceJsonTest, PinLeavesOutEmptyIdentity) {
  // No GUID or LUID is set yet, so both keys are absent.
  RoutePin pin{.ip = "192.0.2.10", .interface_index = 12, .gateway = "192.0.2.1"};
  EXPECT_EQ(DumpJson(ToJson(pin)),
            R"({"ip":"192.0.2.10","interface_index":12,"gateway":"192.0.2.1"})");
  // Once set, the two keys stand between ip and interface_index, although they were assigned last:
  // the order is that of the serializer.
  pin.interface_guid = "{abc}";
  pin.interface_luid = 5;
  EXPECT_EQ(DumpJson(ToJson(pin)),
            R"({"ip":"192.0.2.10","interface_guid":"{abc}","interface_luid":5,)"
            R"("interface_index":12,"gateway":"192.0.2.1"})");
}

}  // namespace
}  // namespace vx::modernhotspot
