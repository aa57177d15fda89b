// The points of a connect where a test stops it, per mode: every step the
// bring-up reports, held as it is set; calls held inside a step; and the
// connect once it is on. A table test runs one case per point, so each
// cell runs alone on a fresh PC and the cells shard by their running time.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "controller_child.h"
#include "win/sim/core/testing.h"

namespace vx::wifi::e2e {

struct BringUpPoint {
  std::string mode;     // "gateway", "modern"
  std::string backend;  // the child's backend mode
  std::string connect;  // the connect's mode
  // Held as this step is set; or inside this call; or while the machine
  // turns the hotspot on for a start issued; or none of them: on.
  std::string step;
  std::optional<win::sim::Fault> held;
  bool hotspot_starting = false;
  std::string name;  // for the table and the test's name
};

inline std::vector<BringUpPoint> PointsOf(
    const std::string& mode, const std::string& backend, const std::string& connect,
    const std::vector<std::string>& steps,
    const std::vector<std::pair<std::string, win::sim::Fault>>& calls) {
  std::vector<BringUpPoint> out;
  for (const std::string& step : steps) {
    out.push_back(
        {.mode = mode, .backend = backend, .connect = connect, .step = step, .name = step});
  }
  for (const auto& [name, fault] : calls) {
    win::sim::Fault held = fault;
    held.hold = true;
    out.push_back(
        {.mode = mode, .backend = backend, .connect = connect, .held = held, .name = name});
  }
  out.push_back({.mode = mode, .backend = backend, .connect = connect, .name = "on"});
  return out;
}

// The Ethernet's interface index on the end-to-end PC (e2e_pc.h).
inline constexpr const char* kEthernetIndex = "7";

inline std::vector<BringUpPoint> GatewayPoints() {
  return PointsOf("gateway", "", "gateway",
                  {"attempt_start", "gateway_recovery", "gateway_preflight", "fetch_config",
                   "foreign_tun_preflight", "gateway_physical_routes", "gateway_prepare_pins",
                   "dataplane", "tun_up", "gateway_forwarding", "node_ready"},
                  {{"in_the_pins", {.function = "CreateIpForwardEntry2"}},
                   {"in_the_tun_creation", {.function = "WintunCreateAdapter"}},
                   {"in_the_forwarding_change",
                    {.function = "SetIpInterfaceEntry", .argument = kEthernetIndex}}});
}

inline std::vector<BringUpPoint> ModernPoints() {
  std::vector<BringUpPoint> out = PointsOf(
      "modern", "modern", "hotspot",
      {"attempt_start", "modern_recovery", "modern_static_probe", "fetch_config",
       "foreign_tun_preflight", "modern_physical_routes", "modern_prepare_pins", "dataplane",
       "tun_up", "modern_hotspot_start", "node_ready"},
      {{"in_the_pins", {.function = "CreateIpForwardEntry2"}},
       {"in_the_tun_creation", {.function = "WintunCreateAdapter"}},
       {"in_the_hotspot_start_call", {.function = "TetheringManager.StartTetheringAsync"}}});
  BringUpPoint starting = out.back();
  starting.name = "while_the_hotspot_starts";
  starting.held.reset();
  starting.hotspot_starting = true;
  out.insert(out.end() - 1, starting);
  return out;
}

inline std::vector<BringUpPoint> AllPoints() {
  std::vector<BringUpPoint> out = GatewayPoints();
  for (BringUpPoint& p : ModernPoints()) out.push_back(std::move(p));
  return out;
}

// The child's configuration for the point.
ChildConfig ConfigFor(const BringUpPoint& p);
// Starts the connect and returns once it stands at the point (check
// HasFatalFailure).
void ReachPoint(ControllerChild& child, const BringUpPoint& p);
// After the point: no fault left, the machine's Mobile Hotspot out of
// transition, its starts as quick as usual again.
void SettleAfterPoint();

inline std::string PointTestName(const ::testing::TestParamInfo<BringUpPoint>& info) {
  return info.param.mode + "_" + info.param.name;
}
inline void PrintTo(const BringUpPoint& p, std::ostream* out) { *out << p.mode << " " << p.name; }

}  // namespace vx::wifi::e2e
