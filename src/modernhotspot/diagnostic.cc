/*
 * Builds diagnostic codes, compares records and writes them as JSON for the types of diagnostic.h.
 */
#include "modernhotspot/diagnostic.h"

#include <string>

namespace vx::modernhotspot {

DiagnosticCode PrefixedDiagnosticCode(std::string_view prefix, std::string_view value) {
  std::string code(prefix);
  code.append(value);
  return DiagnosticCode(std::move(code));
}

DiagnosticCode DiagnosticCodeOf(const ErrorCode& code) { return DiagnosticCode(code.str()); }

bool operator==(const Diagnostic& a, const Diagnostic& b) {
  if (a.code != b.code || a.phase != b.phase || a.outcome != b.outcome || a.count != b.count ||
      a.duration_ms != b.duration_ms) {
    return false;
  }
  // One missing trace makes the records differ. Past this line both are null or both are set, so
  // testing a alone is enough before both are dereferenced.
  if ((a.operation == nullptr) != (b.operation == nullptr)) return false;
  return a.operation == nullptr || *a.operation == *b.operation;
}

nlohmann::ordered_json ToJson(const Diagnostic& diagnostic) {
  nlohmann::ordered_json j;
  j["code"] = diagnostic.code.str();
  j["phase"] = diagnostic.phase.str();
  j["outcome"] = diagnostic.outcome.str();
  // A 0 leaves no key, so a flag that is 0 reads like a count never set: tun_guid_match without
  // "count" may mean no match.
  if (diagnostic.count != 0) j["count"] = diagnostic.count;
  if (diagnostic.duration_ms != 0) j["duration_ms"] = diagnostic.duration_ms;
  if (diagnostic.operation != nullptr) j["operation"] = ToJson(*diagnostic.operation);
  return j;
}

}  // namespace vx::modernhotspot
