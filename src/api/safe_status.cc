/*
 * Builds a failure answer by copying out of a status record only what passes a lookup in a fixed
 * set; the rest is left out, not masked. SafeUpFailureStatus dumps the record to text, measures
 * it, parses it back and picks key after key through Copy, each with its own predicate. The error
 * code that survives decides how the attempt count and the probe phase are judged, so it is read
 * before them.
 */
#include "api/safe_status.h"

#include <algorithm>
#include <cmath>
#include <initializer_list>

#include "base/json.h"
#include "telemetry/funnel/funnel_catalogue.h"

namespace vx::api {
namespace {

using nlohmann::json;
using nlohmann::ordered_json;

bool In(std::initializer_list<std::string_view> set, std::string_view v) {
  return std::find(set.begin(), set.end(), v) != set.end();
}

// The steps the controller reports in its status.
const std::initializer_list<std::string_view> kSteps = {
    "offline_recovery",
    "offline_recovery_reset",
    "backend_config",
    "modern_backend_init",
    "modern_static_probe",
    "modern_recovery",
    "modern_tun_preflight",
    "foreign_tun_preflight",
    "fetch_config",
    "modern_physical_routes",
    "modern_prepare_pins",
    "dataplane",
    "tun_up",
    "modern_hotspot_start",
    "node_ready",
    "preheal_residue",
    "legacy_hotspot_preflight",
    "dhcp_preflight",
    "hotspot_start",
    "hotspot_adapter_wait",
    "bypass_setup",
    "ics_bind",
    "dhcp_authority",
    "gateway_recovery",
    "gateway_preflight",
    "gateway_tun_preflight",
    "gateway_physical_routes",
    "gateway_prepare_pins",
    "gateway_forwarding",
    "gateway_ready_for_setup",
    "gateway_detecting",
    "gateway_device_observed",
    "teardown_failed",
};

// A code listed here raises the attempt bound from 3 to 30. That alone does not let it into the
// answer: IsSafeFailureCode decides that.
const std::initializer_list<std::string_view> kLegacyPrehealCodes = {
    "legacy_preheal_probe_failed",   "legacy_preheal_active_ics",  "legacy_preheal_udp_67",
    "legacy_preheal_hosted_adapter", "legacy_preheal_gateway_137", "legacy_preheal_firewall",
    "legacy_preheal_multiple",       "legacy_preheal_cancelled",
};

constexpr int kMaxAttempts = 3;
constexpr int kMaxLegacyPrehealAttempts = 30;

// The text under `key` when it is one and `keep` accepts it.
const std::string* KeptText(const json& from, const char* key, bool (*keep)(std::string_view)) {
  auto it = from.find(key);
  // The type check must come first, since get_ref throws on a value that is not a string. The
  // pointer returned points into `from`.
  if (it == from.end() || !it->is_string()) return nullptr;
  const std::string& v = it->get_ref<const std::string&>();
  return keep(v) ? &v : nullptr;
}

void Copy(const json& from, ordered_json& to, const char* key, bool (*keep)(std::string_view)) {
  if (const std::string* v = KeptText(from, key, keep)) to[key] = *v;
}

bool IsReasonCode(std::string_view v) { return IsSafeFailureCode(v) || IsSafeStep(v); }

}  // namespace

bool IsSafeBackend(std::string_view v) { return In({"modern", "legacy", "gateway", "unknown"}, v); }
bool IsSafeConnectionMode(std::string_view v) { return In({"auto", "hotspot", "gateway"}, v); }
bool IsSafeStep(std::string_view v) { return In(kSteps, v); }
bool IsSafeFailureCode(std::string_view v) {
  auto codes = telemetry::FunnelFailureCodes();
  return v == kOfflineRecoveryResetFailed ||
         std::find(codes.begin(), codes.end(), v) != codes.end();
}
bool IsLegacyPrehealCode(std::string_view v) { return In(kLegacyPrehealCodes, v); }
bool IsSafeProbePhase(std::string_view v) {
  return In({"service", "adapters", "firewall", "ics"}, v);
}

ordered_json SafeUpFailureStatus(const ordered_json& status) {
  ordered_json out = ordered_json::object();
  const std::string text = DumpJson(status);
  if (text.size() > kMaxSafeStatusInput) return out;
  auto parsed = ParseJson(text);
  if (!parsed.ok() || !parsed->is_object()) return out;
  const json& in = *parsed;

  // The output keeps insertion order, so the order of these calls is the order of the answer's
  // keys.
  Copy(in, out, "backend", &IsSafeBackend);
  Copy(in, out, "step", &IsSafeStep);
  Copy(in, out, "configured_mode", &IsSafeConnectionMode);
  Copy(in, out, "active_mode", &IsSafeConnectionMode);
  Copy(in, out, "error_code", &IsSafeFailureCode);
  // Taken from the filtered output: a refused code counts as empty here and neither raises the
  // bound nor admits a probe phase.
  const std::string code = out.contains("error_code") ? out["error_code"].get<std::string>() : "";

  if (auto it = in.find("attempt_count"); it != in.end() && it->is_number()) {
    const double n = it->get<double>();
    const int bound = IsLegacyPrehealCode(code) ? kMaxLegacyPrehealAttempts : kMaxAttempts;
    // With a bound of 3, both 2 and 2.0 give 2, while 0, 2.5 and 4 are dropped. The range is
    // checked first, so the cast cannot overflow.
    if (n >= 1 && n <= bound && std::floor(n) == n) out["attempt_count"] = static_cast<int>(n);
  }
  if (code == "legacy_preheal_probe_failed") Copy(in, out, "probe_phase", &IsSafeProbePhase);

  if (auto it = in.find("fallback"); it != in.end() && it->is_object()) {
    auto offered = it->find("offered");
    // An offer that is false or no boolean drops the whole fallback. Under a true one the reason
    // "dataplane" is kept as a step, and an unknown reason leaves just {"offered": true}.
    if (offered != it->end() && offered->is_boolean() && offered->get<bool>()) {
      ordered_json fallback = {{"offered", true}};
      Copy(*it, fallback, "reason_code", &IsReasonCode);
      out["fallback"] = std::move(fallback);
    }
  }
  return out;
}

}  // namespace vx::api
