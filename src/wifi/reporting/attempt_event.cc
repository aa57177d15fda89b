/*
 * Turns an attempt event into its printed line: the line function wraps the JSON one and passes on
 * its empty result. The two helpers prepare the event's detail and duration fields.
 */
#include "wifi/reporting/attempt_event.h"

#include <nlohmann/json.hpp>

#include "modernhotspot/op_error.h"

namespace vx::wifi {

std::optional<std::string> ControllerAttemptEventJson(const ControllerAttemptEvent& event) {
  // The ordered variant keeps insertion order; the plain json type would sort the keys by name.
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["schema"] = event.schema;
  out["generation"] = event.generation;
  out["backend"] = event.backend;
  out["operation"] = event.operation;
  out["outcome"] = event.outcome;
  if (!event.reason.empty()) out["reason"] = event.reason;
  out["elapsed_ms"] = event.elapsed_ms;
  if (!event.step.empty()) out["step"] = event.step;
  if (!event.detail.empty()) out["detail"] = event.detail;
  // dump() throws on text that is not valid UTF-8. Catching it here costs one event instead of
  // letting the exception reach the connect or teardown code.
  try {
    return out.dump();
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> ControllerAttemptEventLine(const ControllerAttemptEvent& event) {
  std::optional<std::string> json = ControllerAttemptEventJson(event);
  if (!json) return std::nullopt;
  return "[wifi] controller_event=" + *json + "\n";
}

std::string LocalErrorDetail(const Error& err) {
  if (!err) return "";
  if (const modernhotspot::OpError* op = modernhotspot::FirstOpError(err)) {
    return modernhotspot::OpErrorText(op);
  }
  return err.text();
}

// Rounds toward zero: 1,999,999 ns gives 1.
int64_t WholeMillis(std::chrono::nanoseconds d) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
}

}  // namespace vx::wifi
