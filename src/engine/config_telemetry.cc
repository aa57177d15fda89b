/*
 * Describes the outcome of a configuration request, as one console line or as telemetry fields.
 * The attempt count comes from one shared function, so console and telemetry agree on it. The
 * failure and success builders each have a short form and a v2 form, and both v2 forms get their
 * "operation" object from the same helper, which keeps the keys alike. Nothing is sent from here;
 * the builders return JSON for the caller to emit.
 */
#include "engine/config_telemetry.h"

#include <chrono>
#include <nlohmann/json.hpp>

#include "base/strcat.h"
#include "billing/config_error.h"
#include "engine/console.h"

namespace vx::engine {
namespace {

// Negative durations are reported as 0, and a part of a millisecond is cut off: 0.9 ms gives 0 and
// 1.9 ms gives 1.
int64_t WholeMillis(SteadyDuration d) {
  if (d <= SteadyDuration::zero()) return 0;
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

// The backend and name values are fixed; the rest comes from the caller. The strings are copied
// into the JSON, so the views need not outlive the call.
telemetry::Extra Operation(std::string_view request_id, std::string_view role,
                           std::string_view phase, std::string_view domain, bool timed_out,
                           SteadyDuration elapsed) {
  telemetry::Extra op = telemetry::Extra::object();
  op["request_id"] = request_id;
  op["request_role"] = role;
  op["backend"] = "none";
  op["name"] = "config_fetch";
  op["phase"] = phase;
  op["error_domain"] = domain;
  op["timed_out"] = timed_out;
  op["attempt_elapsed_ms"] = WholeMillis(elapsed);
  return op;
}

}  // namespace

int ConfigRequestAttempts(const ConfigAnswer& answer, const Error& err) {
  const billing::ConfigError* ce = billing::AsConfigError(err);
  // The error's count wins over the answer's: 3 in the error and 2 in the answer give 3. A
  // ConfigError with a count of 0 falls through to the answer, and the result is never below 1.
  if (ce != nullptr && ce->attempts > 0) return ce->attempts;
  if (!answer) return 1;
  return answer->attempts > 0 ? answer->attempts : 1;
}

void LogConfigRequestOutcome(const ConsoleSink& console, std::string_view request_id,
                             std::string_view role, const ConfigAnswer& answer, const Error& err,
                             SteadyDuration elapsed) {
  const int attempts = ConfigRequestAttempts(answer, err);
  // The ConfigError decides the form of the line; the answer contributes only to the attempt
  // count.
  if (const billing::ConfigError* ce = billing::AsConfigError(err)) {
    PrintLine(console, StrCat("config request role=", role, " request_id=", request_id,
                              " attempts=", attempts, " phase=", ce->phase, " domain=", ce->domain,
                              " status=", ce->status, " timed_out=", ce->timed_out,
                              " temporary=", ce->temporary, " detail=", ce->safe_detail,
                              " elapsed_ms=", WholeMillis(elapsed)));
    return;
  }
  PrintLine(console, StrCat("config request role=", role, " request_id=", request_id, " attempts=",
                            attempts, " result=ok elapsed_ms=", WholeMillis(elapsed)));
}

telemetry::Extra ConfigFailureExtra(std::string_view request_id, std::string_view role,
                                    const ConfigAnswer& answer, const Error& err,
                                    SteadyDuration elapsed, bool v2) {
  telemetry::Extra out = telemetry::Extra::object();
  out["attempts"] = ConfigRequestAttempts(answer, err);
  // The short form carries the attempt count alone, with no phase or domain.
  if (!v2) return out;
  const billing::ConfigError* ce = billing::AsConfigError(err);
  // These defaults stand when the error is not a ConfigError, and also for each field that a
  // ConfigError leaves empty. An error with a domain but no phase keeps its domain and gets the
  // invoke phase.
  std::string_view phase = billing::kConfigPhaseInvoke;
  std::string_view domain = billing::kConfigDomainInternal;
  bool timed_out = false;
  if (ce != nullptr) {
    if (!ce->phase.empty()) phase = ce->phase;
    if (!ce->domain.empty()) domain = ce->domain;
    timed_out = ce->timed_out;
  }
  telemetry::Extra op = Operation(request_id, role, phase, domain, timed_out, elapsed);
  // A status of 0 is left out, so a missing "native_code" means that no status was recorded.
  if (ce != nullptr && ce->status != 0) op["native_code"] = ce->status;
  out["diag_schema"] = kDiagSchema;
  out["capture_phase"] = "start_failed";
  out["operation"] = std::move(op);
  return out;
}

telemetry::Extra ConfigSuccessExtra(std::string_view request_id, std::string_view role,
                                    const ConfigAnswer& answer, SteadyDuration elapsed, bool v2) {
  telemetry::Extra out = telemetry::Extra::object();
  // An empty Error holds no ConfigError, so the count comes from the answer, or is 1 without one.
  out["attempts"] = ConfigRequestAttempts(answer, Error());
  if (!v2) {
    out["schema_version"] = 0;
    // A missing answer is reported as 0 bytes, the same as an empty payload.
    out["config_bytes"] = answer ? answer->payload.size() : 0;
    return out;
  }
  out["diag_schema"] = kDiagSchema;
  out["capture_phase"] = "pre_start";
  out["operation"] = Operation(request_id, role, "complete", "none", false, elapsed);
  return out;
}

}  // namespace vx::engine
