// The controller's status record, as the control API, the page and the
// installer read it, with its two parts: the gateway fallback offer and
// what the user types into the device in gateway mode.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>

#include "engine/status.h"
#include "wifi/controller/modes.h"

namespace vx::wifi {

struct FallbackStatus {
  // True only while the state is "fallback_offer".
  bool offered = false;
  std::string reason_code;

  friend bool operator==(const FallbackStatus&, const FallbackStatus&) = default;
};

struct GatewaySetupStatus {
  bool setup_ready = false;
  std::string ip_address;
  int prefix_length = 0;
  std::string subnet_mask;
  std::string default_gateway;
  std::string dns;
  // 1-based position of ip_address among the candidates.
  int candidate_index = 0;
  int candidate_count = 0;
  int device_count = 0;
  bool l2_observed = false;
  bool l3_verified = false;
  // "preparing", "ready", "detecting", "observed", "not_found", "error".
  std::string detection_state;

  friend bool operator==(const GatewaySetupStatus&, const GatewaySetupStatus&) = default;
};

struct Status {
  std::string version;
  std::string machine_id;
  State state = State(kStateOff);
  std::string ssid;
  std::string pass;
  std::string gateway;
  bool hotspot_on = false;
  bool ics_bound = false;
  std::string step;
  int clients = 0;
  std::string error;
  engine::Status engine;
  std::string backend;
  std::string error_code;
  int attempt_count = 0;
  std::string probe_phase;
  ConnectionMode configured_mode;
  ConnectionMode active_mode;
  FallbackStatus fallback;
  GatewaySetupStatus gateway_setup;

  friend bool operator==(const Status&, const Status&) = default;
};

// Keys in the record's order; "machine_id", "error", "backend",
// "error_code", "probe_phase" and "active_mode" left out when empty,
// "attempt_count" when 0.
nlohmann::ordered_json StatusJson(const Status& status);
nlohmann::ordered_json FallbackStatusJson(const FallbackStatus& fallback);
nlohmann::ordered_json GatewaySetupStatusJson(const GatewaySetupStatus& setup);

}  // namespace vx::wifi
