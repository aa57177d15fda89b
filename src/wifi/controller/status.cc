/*
 * Builds ordered JSON objects from the status record and its two nested parts, so the order of the
 * assignments is the order of the keys. StatusJson places the engine's object and the other two
 * builders' objects inside its own. Fields assigned directly appear even when empty, false or 0,
 * while those passed through PutText or PutCount disappear at their empty value.
 */
#include "wifi/controller/status.h"

namespace vx::wifi {
namespace {

void PutText(nlohmann::ordered_json& out, const char* key, const std::string& value) {
  if (!value.empty()) out[key] = value;
}

// Drops 0 only; a negative value would still be written.
void PutCount(nlohmann::ordered_json& out, const char* key, int value) {
  if (value != 0) out[key] = value;
}

}  // namespace

nlohmann::ordered_json FallbackStatusJson(const FallbackStatus& fallback) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["offered"] = fallback.offered;
  PutText(out, "reason_code", fallback.reason_code);
  return out;
}

nlohmann::ordered_json GatewaySetupStatusJson(const GatewaySetupStatus& setup) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["setup_ready"] = setup.setup_ready;
  PutText(out, "ip_address", setup.ip_address);
  PutCount(out, "prefix_length", setup.prefix_length);
  PutText(out, "subnet_mask", setup.subnet_mask);
  PutText(out, "default_gateway", setup.default_gateway);
  PutText(out, "dns", setup.dns);
  // The index is 1-based, so leaving out 0 never hides a real position: the first candidate is
  // written as 1.
  PutCount(out, "candidate_index", setup.candidate_index);
  PutCount(out, "candidate_count", setup.candidate_count);
  // Written even at 0, unlike the candidate numbers, so a reader finds "device_count": 0 rather
  // than a missing key.
  out["device_count"] = setup.device_count;
  out["l2_observed"] = setup.l2_observed;
  out["l3_verified"] = setup.l3_verified;
  PutText(out, "detection_state", setup.detection_state);
  return out;
}

nlohmann::ordered_json StatusJson(const Status& status) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["version"] = status.version;
  PutText(out, "machine_id", status.machine_id);
  out["state"] = status.state;
  out["ssid"] = status.ssid;
  out["pass"] = status.pass;
  out["gateway"] = status.gateway;
  out["hotspot_on"] = status.hotspot_on;
  out["ics_bound"] = status.ics_bound;
  out["step"] = status.step;
  out["clients"] = status.clients;
  PutText(out, "error", status.error);
  out["engine"] = engine::StatusJson(status.engine);
  PutText(out, "backend", status.backend);
  PutText(out, "error_code", status.error_code);
  PutCount(out, "attempt_count", status.attempt_count);
  PutText(out, "probe_phase", status.probe_phase);
  out["configured_mode"] = status.configured_mode;
  PutText(out, "active_mode", status.active_mode);
  out["fallback"] = FallbackStatusJson(status.fallback);
  out["gateway_setup"] = GatewaySetupStatusJson(status.gateway_setup);
  return out;
}

}  // namespace vx::wifi
