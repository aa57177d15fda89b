/*
 * Turns modern backend errors, diagnostic records and operation traces into the JSON fields of the
 * hotspot events. A start first condenses its records into a profile summary, derives phase,
 * domain and code from the error, and then lets a known trace override phase, domain and timeout.
 * A clean-up merges the reported residue with what the snapshot shows and writes the result into
 * both the event and the trace handed back. Nothing is shared between calls, so the caller must
 * carry the trace from start to clean-up.
 */
#include "wifi/reporting/modern_v2.h"

#include <algorithm>
#include <nlohmann/json.hpp>

#include "modernhotspot/op_error.h"
#include "modernhotspot/winrt/abi_error.h"

namespace vx::wifi {
namespace {

namespace mh = modernhotspot;

// The largest unsigned 32-bit value. Codes travel as int64_t, so one with the top bit set stays
// positive, while a negative number is rejected by InNativeRange.
constexpr int64_t kMaxNativeCode = 4294967295;

bool InNativeRange(int64_t v) { return v >= 0 && v <= kMaxNativeCode; }

// The text after `prefix` when `code` starts with it.
std::optional<std::string> After(std::string_view code, std::string_view prefix) {
  // A code equal to the prefix is refused too, so a returned text is not empty: "tun_oper_up"
  // gives "up", "tun_oper_" gives nothing.
  if (code.size() <= prefix.size() || code.substr(0, prefix.size()) != prefix) return std::nullopt;
  return std::string(code.substr(prefix.size()));
}

// Folds one record into the summary. Depending on the code, the value sits in the count, in the
// duration or in the code's own suffix; codes not listed here leave the summary unchanged. A new
// diagnostic code therefore has no effect on telemetry until it gets a branch.
void Apply(ModernProfileSummary& s, const mh::Diagnostic& d) {
  const std::string& code = d.code.str();
  if (code == "profile_wait_attempts") {
    s.profile_wait_attempts = d.count;
  } else if (code == "profile_wait_elapsed") {
    s.profile_wait_elapsed_ms = d.duration_ms;
  } else if (code == "profile_match_count") {
    s.profile_match_count = d.count;
  } else if (code == "profile_candidate_count") {
    s.profile_candidate_count = d.count;
  } else if (code == "wifi_match_count") {
    s.wifi_match_count = d.count;
  } else if (code == "network_change_generation") {
    s.network_change_generation = d.count;
  } else if (code == "profile_source_both") {
    s.profile_source = "both";
  } else if (code == "profile_source_none") {
    s.profile_source = "none";
  } else if (code == "profile_source_connection_profiles") {
    s.profile_source = "connection_profiles";
  } else if (code == "profile_source_internet_connection_profile") {
    s.profile_source = "internet";
  } else if (code == "tun_guid_match") {
    // Flags arrive as counts and hold only for exactly 1, so 0 and 2 both read as false.
    s.tun_guid_match = d.count == 1;
  } else if (code == "tun_luid_match") {
    s.tun_luid_match = d.count == 1;
  } else if (code == "tun_ifindex_match") {
    s.tun_ifindex_match = d.count == 1;
  } else if (code == "tun_metric_known") {
    s.tun_metric_known = d.count == 1;
  } else if (code == "tun_unicast_count") {
    s.tun_unicast_count = d.count;
  } else if (code == "tun_target_route_count") {
    s.tun_target_route_count = d.count;
  } else if (code == "tun_interface_metric") {
    s.tun_interface_metric = d.count;
  } else if (code == "tun_oper_up" || code == "tun_oper_down" || code == "tun_oper_unknown") {
    // The branch admits only full codes that are longer than the prefix, which is what makes the
    // dereference of After's result valid. A code added to the condition must keep that prefix.
    s.tun_oper_status = *After(code, "tun_oper_");
  } else if (code == "tun_media_connected" || code == "tun_media_disconnected" ||
             code == "tun_media_unknown") {
    s.tun_media_state = *After(code, "tun_media_");
  } else if (code == "tun_compartment_default" || code == "tun_compartment_other" ||
             code == "tun_compartment_unknown") {
    s.tun_compartment = *After(code, "tun_compartment_");
  }
}

// Maps the layer named in a trace's result to the phase names that ModernV2Phase also uses. An
// empty or unlisted layer becomes "verify".
std::string OperationPhaseForFailureLayer(std::string_view layer) {
  if (layer == "enum") return "preflight";
  if (layer == "wait") return "wait";
  if (layer == "invoke") return "invoke";
  if (layer == "cleanup") return "cleanup";
  return "verify";
}

// Family "none" means the trace adds nothing, so the domain already derived from the error stays.
// Families other than "none", "win32" and "timeout" are reported as "hresult".
std::string NativeFamilyDomain(std::string_view family, const std::string& kept) {
  if (family == "none") return kept;
  if (family == "win32") return "win32";
  if (family == "timeout") return "timeout";
  return "hresult";
}

bool DeadlineInChain(const Error& err) { return Is(err, DeadlineExceeded()); }

// The fields that the pre-start, start and clean-up events have in common. Callers add their own
// keys to the returned object afterwards.
telemetry::Extra BaseOperation(std::string_view phase, std::string_view domain, bool timed_out,
                               int64_t elapsed_ms) {
  telemetry::Extra op = telemetry::Extra::object();
  op["backend"] = "winrt_tethering";
  op["name"] = kModernV2Step;
  op["phase"] = phase;
  op["error_domain"] = domain;
  op["timed_out"] = timed_out;
  op["attempt_elapsed_ms"] = elapsed_ms;
  return op;
}

telemetry::Extra Matching(const ModernProfileSummary& summary) {
  telemetry::Extra m = telemetry::Extra::object();
  m["configured_match"] = "tun_guid";
  m["strict_match_count"] = summary.profile_match_count;
  m["candidate_count"] = summary.profile_candidate_count;
  // Only a single match counts as a selection: 0 matches found nothing and 2 are ambiguous, so
  // both give false.
  m["selected"] = summary.profile_match_count == 1;
  m["appeared_after_ms"] = summary.profile_wait_elapsed_ms;
  AppendTUNReadinessMatching(m, summary);
  return m;
}

// A null `matching` leaves the key out altogether, as the clean-up event does, rather than sending
// an empty object.
telemetry::Extra V2Extra(std::string_view capture_phase, const telemetry::Extra* matching,
                         const telemetry::Extra& operation) {
  telemetry::Extra extra = telemetry::Extra::object();
  extra["diag_schema"] = kModernV2Schema;
  extra["capture_phase"] = capture_phase;
  if (matching != nullptr) extra["matching"] = *matching;
  extra["operation"] = operation;
  return extra;
}

// For example "profile_poll attempts=3 source=both final=1 candidates=2 elapsed_ms=450". The
// "final" figure is the match count, not a flag.
std::string ProfilePollMessage(const ModernProfileSummary& s) {
  return "profile_poll attempts=" + std::to_string(s.profile_wait_attempts) +
         " source=" + s.profile_source + " final=" + std::to_string(s.profile_match_count) +
         " candidates=" + std::to_string(s.profile_candidate_count) +
         " elapsed_ms=" + std::to_string(s.profile_wait_elapsed_ms);
}

}  // namespace

ModernProfileSummary SummarizeModernProfile(const std::vector<mh::Diagnostic>& records) {
  size_t from = 0;
  // The index runs one above the element it reads, so the unsigned counter stops at 0 without
  // wrapping and an empty list is skipped. For records pins, A, pins, B the walk stops at index 2,
  // and A, left from an earlier attempt, stays out of the summary.
  for (size_t i = records.size(); i > 0; --i) {
    if (records[i - 1].code == mh::kDiagPinsActive) {
      from = i - 1;
      break;
    }
  }
  ModernProfileSummary s;
  for (size_t i = from; i < records.size(); ++i) Apply(s, records[i]);
  return s;
}

std::optional<mh::WinRTOperationTrace> LatestWinRTOperationTrace(
    const Error& err, const std::vector<mh::Diagnostic>& records) {
  if (auto trace = mh::WinRTOperationTraceOf(err)) return trace;
  for (size_t i = records.size(); i > 0; --i) {
    const auto& op = records[i - 1].operation;
    // Generation 0 stands for no generation, so such a trace is passed over even when it is the
    // newest.
    if (op && op->operation_generation != 0) return mh::CloneWinRTOperationTrace(*op);
  }
  return std::nullopt;
}

// Only the first modern backend error in the chain is consulted. A chain without one, and a phase
// not listed here, both give "verify".
std::string ModernV2Phase(const Error& err) {
  const mh::OpError* op = mh::FirstOpError(err);
  if (op == nullptr) return "verify";
  const std::string& phase = op->phase.str();
  if (phase == "gate") return "preflight";
  if (phase == "journal" || phase == "prepare") return "prepare";
  if (phase == "start") return "invoke";
  if (phase == "stop" || phase == "recovery" || phase == "late_result") return "cleanup";
  return "verify";
}

std::optional<int64_t> ModernV2NativeCode(const Error& err) {
  // TelemetryNativeCode is asked only when the chain holds an ABI error. If its number is out of
  // range, the Win32 lookup below still gets its turn.
  if (mh::winrt::FindABIError(err) != nullptr) {
    const int64_t code = mh::winrt::TelemetryNativeCode(err);
    if (InNativeRange(code)) return code;
  }
  if (auto win32 = FindWin32(err)) return static_cast<int64_t>(*win32);
  return std::nullopt;
}

// The order of the tests sets the precedence. A chain that holds both a passed deadline and an
// HRESULT reports "timeout", and a modern backend error counts as "winrt" only when no native code
// was found.
std::string ModernV2Domain(const Error& err) {
  if (!err) return "none";
  if (DeadlineInChain(err)) return "timeout";
  if (ModernV2NativeCode(err)) {
    return mh::winrt::FindABIError(err) != nullptr ? "hresult" : "win32";
  }
  if (mh::FirstOpError(err) != nullptr) return "winrt";
  return "internal";
}

void AppendTUNReadinessMatching(telemetry::Extra& m, const ModernProfileSummary& s) {
  // An empty operational status marks readiness as unreported. Leaving out the whole group keeps
  // default zeros and false flags from looking like measured values.
  if (s.tun_oper_status.empty()) return;
  m["network_change_generation"] = s.network_change_generation;
  m["tun_guid_match"] = s.tun_guid_match;
  m["tun_luid_match"] = s.tun_luid_match;
  m["tun_ifindex_match"] = s.tun_ifindex_match;
  m["tun_oper_status"] = s.tun_oper_status;
  m["tun_media_state"] = s.tun_media_state;
  m["tun_compartment"] = s.tun_compartment;
  m["tun_unicast_count"] = s.tun_unicast_count;
  m["tun_target_route_count"] = s.tun_target_route_count;
  m["tun_metric_known"] = s.tun_metric_known;
  m["tun_interface_metric"] = s.tun_interface_metric;
}

void AppendWinRTResultOperation(telemetry::Extra& op, const mh::WinRTOperationTrace& trace) {
  const mh::WinRTOperationResult& r = trace.result;
  op["operation_generation"] = trace.operation_generation;
  op["snapshot_phase"] = "result";
  op["winrt_status"] = r.status.str();
  op["winrt_status_code"] = r.status_code;
  op["hresult_family"] = r.hresult_family.str();
  op["additional_error_class"] = r.additional_error_class.str();
  op["async_elapsed_ms"] = r.async_elapsed_ms;
  op["cancelled"] = r.cancelled;
  op["failure_layer"] = r.failure_layer.str();
  op["action"] = r.action.str();
  // The key depends on the presence flag and not on the number, so a native code of 0 can still be
  // told from no code.
  if (r.native_code_present) op["native_code"] = r.native_code;
}

// Describes the state before the start, but is built after it, from the finished trace. The
// operation fields come from the trace's pre part, while the matching fields come from the summary
// of the records. Driver details appear only when they are known.
EngineEventRecord BuildModernStartPreV2(std::string_view code, const mh::WinRTOperationTrace& trace,
                                        const ModernProfileSummary& summary) {
  const mh::WinRTOperationPre& pre = trace.pre;
  telemetry::Extra op = BaseOperation("preflight", "none", false, 0);
  op["operation_generation"] = trace.operation_generation;
  op["snapshot_phase"] = "pre";
  op["tethering_state"] = pre.tethering_state.str();
  op["profile_source"] = pre.profile_source.str();
  op["profile_match_count"] = pre.profile_match_count;
  op["profile_candidate_count"] = pre.profile_candidate_count;
  op["adapter_match_count"] = pre.adapter_match_count;
  op["radio_state"] = pre.radio_state.str();
  op["wifi_access"] = pre.wifi_access;
  op["capability"] = pre.capability.str();
  op["requested_band"] = pre.requested_band.str();
  op["band_readback"] = pre.band_readback.str();
  op["ics_state"] = pre.ics_state;
  op["concurrent_op"] = pre.concurrent_operation;
  if (!pre.driver_provider.empty()) op["driver_provider"] = pre.driver_provider;
  if (!pre.driver_version.empty()) op["driver_version"] = pre.driver_version;
  if (!pre.driver_date.empty()) op["driver_date"] = pre.driver_date;
  if (pre.driver_problem_code_known) op["driver_problem_code"] = pre.driver_problem_code;
  // The one place where the pre event looks at the result: it fails only if the enumeration layer
  // failed and the status could not be read. Any other failed start still has an "ok" pre event.
  const bool enum_unavailable = trace.result.failure_layer.str() == "enum" &&
                                trace.result.status.str() == "status_unavailable";
  const telemetry::Extra matching = Matching(summary);
  return EngineEventRecord{.step = std::string(kModernV2Step),
                           .result = enum_unavailable ? "fail" : "ok",
                           .code = std::string(code),
                           .message = "",
                           .duration_ms = 0,
                           .extra = V2Extra("pre_start", &matching, op)};
}

ModernStartV2 BuildModernStartV2(const Error& err, const std::vector<mh::Diagnostic>& records,
                                 const ControllerAttemptEvent& event) {
  const ModernProfileSummary summary = SummarizeModernProfile(records);
  const bool ok = event.outcome == "ok";
  std::string phase = "complete";
  std::string domain = "none";
  bool timed_out = false;
  std::string capture_phase = "post_start";
  std::string result = "ok";
  std::string code;
  std::string message;
  // The defaults above describe success. On failure the error supplies phase, domain and code,
  // with the event's reason as the code when the chain has no modern backend error, and "internal"
  // as the domain when there is no error at all.
  if (!ok) {
    phase = ModernV2Phase(err);
    domain = err ? ModernV2Domain(err) : "internal";
    const mh::OpError* op = mh::FirstOpError(err);
    // A timeout shows either as a deadline in the chain or as the backend's own "start_timeout"
    // code, which need not wrap a deadline.
    timed_out = DeadlineInChain(err) || (op != nullptr && op->code.str() == "start_timeout");
    code = op != nullptr ? op->code.str() : event.reason;
    message = ProfilePollMessage(summary);
    capture_phase = "start_failed";
    result = "fail";
  }
  // A negative elapsed time is raised to 0.
  const int64_t elapsed = std::max<int64_t>(event.elapsed_ms, 0);

  ModernStartV2 out;
  out.trace = LatestWinRTOperationTrace(err, records);
  // The trace is closer to the operation than the error chain, so it replaces the values derived
  // above. A failure with layer "wait" and family "win32" becomes phase "wait", domain "win32",
  // whatever the error said. A successful start keeps "complete". The pre event gets the same code
  // as the start event, which is empty on success.
  if (out.trace) {
    out.pre = BuildModernStartPreV2(code, *out.trace, summary);
    phase = ok ? "complete" : OperationPhaseForFailureLayer(out.trace->result.failure_layer.str());
    domain = NativeFamilyDomain(out.trace->result.hresult_family.str(), domain);
    timed_out = out.trace->result.timed_out;
  }
  telemetry::Extra operation = BaseOperation(phase, domain, timed_out, elapsed);
  if (out.trace) {
    // With a trace the native code comes from its result alone; the error chain is searched only
    // when there is no trace.
    AppendWinRTResultOperation(operation, *out.trace);
  } else if (auto native = ModernV2NativeCode(err)) {
    operation["native_code"] = *native;
  }
  const telemetry::Extra matching = Matching(summary);
  out.start = EngineEventRecord{.step = std::string(kModernV2Step),
                                .result = result,
                                .code = code,
                                .message = message,
                                .duration_ms = elapsed,
                                .extra = V2Extra(capture_phase, &matching, operation)};
  return out;
}

bool CleanupHasStep(const mh::WinRTOperationCleanup& cleanup, std::string_view step) {
  return std::any_of(cleanup.stop_steps.begin(), cleanup.stop_steps.end(),
                     [&](const mh::CleanupStep& s) { return s.str() == step; });
}

std::vector<std::string> CleanupResidualList(const Error& err,
                                             const mh::WinRTOperationCleanup& cleanup,
                                             const winnet::DiagnosticSnapshot& snapshot) {
  // Flags instead of direct appends: several sources can report the same kind, yet each is listed
  // once and in a fixed order.
  bool ics = false;
  bool hotspot_adapter = false;
  bool route_journal = false;
  for (const mh::ResidualKind& kind : cleanup.residual) {
    if (kind.str() == "ics") ics = true;
    if (kind.str() == "hotspot_adapter") hotspot_adapter = true;
    if (kind.str() == "route_journal") route_journal = true;
  }
  if (snapshot.residue && snapshot.residue->active_ics) ics = true;
  for (const winnet::AdapterProfile& a : snapshot.adapters) {
    // Only a hotspot adapter that is up counts as left over; one that still exists but is down
    // does not.
    if ((a.type == "hosted_network" || a.type == "wifi_direct") && a.status == "up") {
      hotspot_adapter = true;
    }
  }
  // After a failed clean-up the route journal counts as left behind unless the steps prove that it
  // was verified. Without an error, a missing step is not held against it.
  if (err && !CleanupHasStep(cleanup, "journal_verify_ok")) route_journal = true;
  std::vector<std::string> out;
  if (ics) out.emplace_back("ics");
  if (hotspot_adapter) out.emplace_back("hotspot_adapter");
  if (route_journal) out.emplace_back("route_journal");
  // The list is never empty, so "none" states that the check ran and found nothing.
  if (out.empty()) out.emplace_back("none");
  return out;
}

// `owned` is passed apart from `cleanup` because the caller may have taken it from a newer record;
// it goes into both the trace and the event. The residual list of `cleanup` is only an input:
// trace and event both carry the merged list from CleanupResidualList.
ModernCleanupV2 BuildModernCleanupV2(const Error& err, const mh::WinRTOperationCleanup& cleanup,
                                     mh::WinRTOperationTrace trace, bool owned,
                                     const winnet::DiagnosticSnapshot& snapshot) {
  const std::vector<std::string> residual = CleanupResidualList(err, cleanup, snapshot);
  trace.cleanup = mh::WinRTOperationCleanup{.tethering_pre_state = cleanup.tethering_pre_state,
                                            .tethering_post_state = cleanup.tethering_post_state,
                                            .owned_by_us = owned,
                                            .stop_steps = cleanup.stop_steps,
                                            .radio_changed = cleanup.radio_changed,
                                            .adapter_changed = cleanup.adapter_changed,
                                            .residual = {}};
  for (const std::string& r : residual) trace.cleanup.residual.emplace_back(r);

  telemetry::Extra op =
      BaseOperation("cleanup", err ? ModernV2Domain(err) : std::string("none"), false, 0);
  op["operation_generation"] = trace.operation_generation;
  op["snapshot_phase"] = "cleanup";
  op["tethering_pre_state"] = cleanup.tethering_pre_state.str();
  op["tethering_post_state"] = cleanup.tethering_post_state.str();
  op["owned_by_us"] = owned;
  telemetry::Extra steps = telemetry::Extra::array();
  for (const mh::CleanupStep& s : cleanup.stop_steps) steps.push_back(s.str());
  op["stop_steps"] = steps;
  op["radio_changed"] = cleanup.radio_changed;
  op["adapter_changed"] = cleanup.adapter_changed;
  op["residual"] = residual;

  std::string code;
  if (err) {
    const mh::ErrorCode c = mh::ErrorCodeOf(err);
    // An error without a modern code still gets a non-empty one, so a failed clean-up always has a
    // code and a successful one has none.
    code = c.empty() ? "cleanup_failed" : c.str();
  }
  // The event's fields were copied out of the trace above, so moving the trace here leaves the
  // event intact. Reads of `trace` must stay before this point.
  return ModernCleanupV2{.trace = std::move(trace),
                         .event = EngineEventRecord{.step = std::string(kModernV2Step),
                                                    .result = err ? "fail" : "ok",
                                                    .code = code,
                                                    .message = "",
                                                    .duration_ms = 0,
                                                    .extra = V2Extra("post_cleanup", nullptr, op)}};
}

}  // namespace vx::wifi
