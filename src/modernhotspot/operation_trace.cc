/*
 * Renders an operation trace as JSON. ToJson puts the generation first and then one object for
 * each of the three parts, built by a helper of its own. ordered_json keeps keys in the order they
 * were added, so the order of the statements is the order of the output. Conditional fields are
 * left out entirely, not written as null or 0.
 */
#include "modernhotspot/operation_trace.h"

namespace vx::modernhotspot {

WinRTOperationTrace CloneWinRTOperationTrace(const WinRTOperationTrace& trace) { return trace; }

namespace {

nlohmann::ordered_json PreJson(const WinRTOperationPre& p) {
  nlohmann::ordered_json j;
  j["tethering_state"] = p.tethering_state.str();
  j["profile_source"] = p.profile_source.str();
  j["profile_match_count"] = p.profile_match_count;
  j["profile_candidate_count"] = p.profile_candidate_count;
  j["adapter_match_count"] = p.adapter_match_count;
  j["radio_state"] = p.radio_state.str();
  j["wifi_access"] = p.wifi_access;
  j["capability"] = p.capability.str();
  j["requested_band"] = p.requested_band.str();
  j["band_readback"] = p.band_readback.str();
  j["ics_state"] = p.ics_state;
  j["concurrent_op"] = p.concurrent_operation;
  if (!p.driver_provider.empty()) j["driver_provider"] = p.driver_provider;
  if (!p.driver_version.empty()) j["driver_version"] = p.driver_version;
  if (!p.driver_date.empty()) j["driver_date"] = p.driver_date;
  // A code of 0 gives no key whether or not driver_problem_code_known is set, so the JSON does not
  // tell those two cases apart.
  if (p.driver_problem_code != 0) j["driver_problem_code"] = p.driver_problem_code;
  return j;
}

nlohmann::ordered_json ResultJson(const WinRTOperationResult& r) {
  nlohmann::ordered_json j;
  j["winrt_status"] = r.status.str();
  j["winrt_status_code"] = r.status_code;
  j["hresult_family"] = r.hresult_family.str();
  // Tests the value, not native_code_present: a code that is present but 0 is left out too.
  if (r.native_code != 0) j["native_code"] = r.native_code;
  j["additional_error_class"] = r.additional_error_class.str();
  j["async_elapsed_ms"] = r.async_elapsed_ms;
  j["timed_out"] = r.timed_out;
  j["cancelled"] = r.cancelled;
  j["failure_layer"] = r.failure_layer.str();
  j["action"] = r.action.str();
  return j;
}

nlohmann::ordered_json CleanupJson(const WinRTOperationCleanup& c) {
  nlohmann::ordered_json j;
  j["tethering_pre_state"] = c.tethering_pre_state.str();
  j["tethering_post_state"] = c.tethering_post_state.str();
  j["owned_by_us"] = c.owned_by_us;
  // Starts as an array because a default JSON value is null: with no steps the key holds [], as
  // residual does below.
  auto steps = nlohmann::ordered_json::array();
  for (const CleanupStep& s : c.stop_steps) steps.push_back(s.str());
  j["stop_steps"] = std::move(steps);
  j["radio_changed"] = c.radio_changed;
  j["adapter_changed"] = c.adapter_changed;
  auto residual = nlohmann::ordered_json::array();
  for (const ResidualKind& r : c.residual) residual.push_back(r.str());
  j["residual"] = std::move(residual);
  return j;
}

}  // namespace

nlohmann::ordered_json ToJson(const WinRTOperationTrace& trace) {
  nlohmann::ordered_json j;
  j["operation_generation"] = trace.operation_generation;
  j["pre"] = PreJson(trace.pre);
  j["result"] = ResultJson(trace.result);
  j["cleanup"] = CleanupJson(trace.cleanup);
  return j;
}

}  // namespace vx::modernhotspot
