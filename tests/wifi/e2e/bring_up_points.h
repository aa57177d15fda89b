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
#include "e2e_fixture.h"
#include "win/sim/core/testing.h"

namespace vx::wifi::e2e {

struct BringUpPoint {
  std::string mode;     // "gateway", "modern", "bypass", "sharing"
  std::string backend;  // the child's backend mode
  std::string connect;  // the connect's mode
  // The legacy hotspot joins its adapters by sharing (VX_USE_ICS=1 in the
  // child's environment).
  bool sharing = false;
  // Held as this step is set; or inside this call; or while the machine
  // turns the hotspot on for a start issued; or none of them: on.
  std::string step;
  std::optional<win::sim::Fault> held;
  bool hotspot_starting = false;
  // Killed here, the hosted network runs and no journal proves it ours.
  bool hosted_unproven = false;
  std::string name;  // for the table and the test's name
};

// `base` at each step (held the n-th time it is set: "step#n"), inside each
// call, and on.
inline std::vector<BringUpPoint> PointsOf(
    const BringUpPoint& base, const std::vector<std::string>& steps,
    const std::vector<std::pair<std::string, win::sim::Fault>>& calls) {
  std::vector<BringUpPoint> out;
  for (const std::string& step : steps) {
    BringUpPoint p = base;
    p.step = step;
    p.name = step;
    if (const std::size_t hash = step.find('#'); hash != std::string::npos) {
      p.name = step.substr(0, hash) + "_again";
    }
    out.push_back(std::move(p));
  }
  for (const auto& [name, fault] : calls) {
    BringUpPoint p = base;
    p.held = fault;
    p.held->hold = true;
    p.name = name;
    out.push_back(std::move(p));
  }
  BringUpPoint on = base;
  on.name = "on";
  out.push_back(std::move(on));
  return out;
}

// The Ethernet's interface index on the end-to-end PC (e2e_pc.h).
inline constexpr const char* kEthernetIndex = "7";

inline std::vector<BringUpPoint> GatewayPoints() {
  return PointsOf({.mode = "gateway", .connect = "gateway"},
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
      {.mode = "modern", .backend = "modern", .connect = "hotspot"},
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

// The legacy hotspot joined to the TUN by the bypass router (its DHCP
// server preflighted first, the router's change and the server's final
// check after the node check) or by sharing.
inline std::vector<BringUpPoint> LegacyPoints(bool sharing) {
  std::vector<std::string> steps = {"attempt_start", "preheal_residue", "legacy_hotspot_preflight"};
  if (!sharing) steps.push_back("dhcp_preflight");
  for (const char* step : {"dataplane", "tun_up", "hotspot_start", "hotspot_adapter_wait"}) {
    steps.push_back(step);
  }
  std::vector<std::pair<std::string, win::sim::Fault>> calls = {
      {"in_the_tun_creation", {.function = "WintunCreateAdapter"}},
      {"in_the_hotspot_start_call", {.function = "WlanHostedNetworkForceStart"}}};
  if (sharing) {
    steps.insert(steps.end(), {"ics_bind", "node_ready"});
    calls.push_back(
        {"in_the_sharing_enable", {.function = "INetSharingConfiguration::EnableSharing"}});
  } else {
    steps.insert(steps.end(), {"bypass_setup", "node_ready", "bypass_setup#2"});
    calls.insert(calls.begin(), {"in_the_sharedaccess_stop",
                                 {.function = "ControlService", .argument = "SharedAccess"}});
    calls.push_back({"in_the_bypass_router_change",
                     {.function = "RegSetValueExW", .argument = "IPEnableRouter"}});
  }
  std::vector<BringUpPoint> out = PointsOf({.mode = sharing ? "sharing" : "bypass",
                                            .backend = "legacy",
                                            .connect = "hotspot",
                                            .sharing = sharing},
                                           steps, calls);
  // The hosted network is up and its journal still at "hotspot_starting":
  // its adapter is found and marked ours only once this step is done.
  for (BringUpPoint& p : out) p.hosted_unproven = p.step == "hotspot_adapter_wait";
  return out;
}

inline std::vector<BringUpPoint> AllPoints() {
  std::vector<BringUpPoint> out = GatewayPoints();
  for (std::vector<BringUpPoint> more : {ModernPoints(), LegacyPoints(false), LegacyPoints(true)}) {
    for (BringUpPoint& p : more) out.push_back(std::move(p));
  }
  return out;
}

// A table's case on a fresh PC, made ready for the point's mode before the
// digest is taken.
class BringUpPointTest : public E2eTest, public ::testing::WithParamInterface<BringUpPoint> {
 protected:
  void SetUp() override;
};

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
