// The machine digest: the one reader of every family's state file besides
// the families themselves.
#include <algorithm>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "win/services.h"
#include "win/sim/com/firewall_state.h"
#include "win/sim/com/sharing_state.h"
#include "win/sim/core/guid_text.h"
#include "win/sim/core/session.h"
#include "win/sim/core/text.h"
#include "win/sim/devices/device_state.h"
#include "win/sim/machine_digest_testing.h"
#include "win/sim/network/host_inet.h"
#include "win/sim/network/network_state.h"
#include "win/sim/registry/registry_state.h"
#include "win/sim/services/services_state.h"
#include "win/sim/sockets/udp_owners_state.h"
#include "win/sim/winrt/tethering_state.h"
#include "win/sim/wlan/wlan_state.h"

namespace vx::win::sim {
namespace {

using nlohmann::json;

// Keys whose values are times of the machine clock.
void DropClocks(json& j) {
  // Walks the whole tree and changes it in place, so both keys go at whatever depth they sit.
  // Numbers, strings and nulls match neither branch and stay as they are.
  if (j.is_object()) {
    // Both erases come before the loop, because erasing from an object while items() walks it
    // would invalidate the iterator. Erasing a key that is absent does nothing.
    j.erase("created_ms");
    j.erase("dad_started_ms");
    for (auto& [key, value] : j.items()) DropClocks(value);
  } else if (j.is_array()) {
    for (json& e : j) DropClocks(e);
  }
}

std::string Dotted(const std::array<std::uint8_t, 4>& a) {
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
         std::to_string(a[3]);
}

// Where a pending service is going: what its next queries will show.
DWORD SettledState(const ServiceState& s) {
  // A starting service is shown as what it settles to, which need not be running: with settles_to
  // SERVICE_STOPPED it already counts as stopped. A digest taken during the change thus agrees
  // with one taken after it.
  if (s.state == SERVICE_START_PENDING) return s.settles_to;
  if (s.state == SERVICE_STOP_PENDING) return SERVICE_STOPPED;
  return s.state;
}

// Loads one state after another and stops at the first error, whose text it returns. *out is
// assigned at the very end, so a failure leaves the caller's value untouched. The network and
// registry states must be loaded before the device list, which is worked out from both.
std::string Collect(const Machine& m, const DigestOptions& options, json* out) {
  NetworkState net;
  if (std::string err = LoadNetwork(m, &net); !err.empty()) return err;
  // The network model's whole document is compared, so a field added to it counts as a difference
  // too unless DropClocks erases it.
  json network = json::parse(NetworkStateDocument(net));
  DropClocks(network);

  RegistryState registry;
  if (std::string err = LoadRegistry(m, &registry); !err.empty()) return err;
  // Stays null when the key or the value is missing, so a run that creates IPEnableRouter with 0
  // still differs from a machine that had none.
  json router = nullptr;
  if (RegistryKey* tcpip = FindKeyByFullPath(
          registry, "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters")) {
    if (const RegValue* v = tcpip->Value("IPEnableRouter")) router = v->number;
  }
  DevicesState devices_state;
  if (std::string err = LoadDevices(m, &devices_state); !err.empty()) return err;
  json devices = json::array();
  // The devices keep the order they are returned in, unlike the shared connections and UDP owners,
  // which are sorted below.
  for (const NetDevice& d : NetDevicesNow(net, registry, devices_state, false)) {
    devices.push_back({{"instance_id", d.identity.instance_id},
                       {"hardware_ids", d.identity.hardware_ids},
                       {"service", d.identity.service.value_or("")},
                       {"driver_key", d.identity.driver_key},
                       {"present", d.adapter.has_value()}});
  }

  ServicesState services_state;
  if (std::string err = LoadServices(m, &services_state); !err.empty()) return err;
  json services = json::object();
  for (const ServiceState& s : services_state.services) {
    // Names are compared without regard to case. A service left out vanishes entirely, its UDP
    // ports included.
    const bool left_out =
        std::any_of(options.services_left_out.begin(), options.services_left_out.end(),
                    [&](const std::string& name) { return EqualsIgnoreCase(name, s.name); });
    if (left_out) continue;
    json ports = json::array();
    for (const ServiceUdpPort& p : s.udp_ports)
      ports.push_back(p.address + ":" + std::to_string(p.port));
    // Keyed by name, so the order of the services in their state does not show in the digest.
    services[s.name] = {{"state", SettledState(s)}, {"udp_ports", ports}};
  }

  WlanState wlan;
  if (std::string err = LoadWlan(m, &wlan); !err.empty()) return err;
  TetheringState tethering;
  if (std::string err = ReadTethering(m, &tethering); !err.empty()) return err;
  json hotspot = {{"state", tethering.OperationalStateNow()}, {"foreign", tethering.foreign}};
  // Once the hotspot is off, its profile, adapter and clients are not written, so values remaining
  // from an earlier start make no difference.
  if (tethering.OperationalStateNow() != TetheringOperationalState_Off) {
    hotspot["profile"] = tethering.profile ? GuidText(*tethering.profile) : "";
    hotspot["adapter"] = tethering.adapter ? GuidText(*tethering.adapter) : "";
    hotspot["clients"] = tethering.clients;
  }

  SharingState sharing;
  if (std::string err = LoadSharing(m, &sharing); !err.empty()) return err;
  json shared = json::array();
  for (const SharedConnectionState& c : sharing.shared) {
    shared.push_back({{"guid", c.guid}, {"type", c.type}});
  }
  // Sorted so that sharing the same connections in another order gives the same digest.
  std::sort(shared.begin(), shared.end());

  FirewallState firewall;
  if (std::string err = LoadFirewall(m, &firewall); !err.empty()) return err;
  json rules = json::array();
  for (const FirewallRuleState& r : firewall.rules) {
    rules.push_back({{"name", r.name},
                     {"description", r.description},
                     {"protocol", r.protocol},
                     {"local_ports", r.local_ports},
                     {"remote_ports", r.remote_ports},
                     {"direction", r.direction},
                     {"action", r.action},
                     {"profiles", r.profiles},
                     {"enabled", r.enabled}});
  }

  UdpOwnersState udp;
  if (std::string err = LoadUdpOwners(m, &udp); !err.empty()) return err;
  json owners = json::array();
  for (const SocketRow& s : udp.sockets) {
    owners.push_back(Dotted(s.row.address) + ":" + std::to_string(s.row.port) +
                     (s.exclusive ? " exclusive" : ""));
  }
  for (const UdpOwnerRow& r : udp.declared) {
    owners.push_back(Dotted(r.address) + ":" + std::to_string(r.port) + " declared");
  }
  // The order is that of text, not of port numbers (":1000" comes before ":53"), which is enough
  // to make the digest independent of the order of opening.
  std::sort(owners.begin(), owners.end());

  *out = {{"network", network},
          {"ip_enable_router", router},
          {"devices", devices},
          {"services", services},
          {"hosted_network", {{"state", wlan.hosted.state}}},
          {"mobile_hotspot", hotspot},
          {"sharing", {{"installed", sharing.installed}, {"shared", shared}}},
          {"firewall_rules", rules},
          {"udp_owners", owners}};
  return {};
}

}  // namespace

// The session is a local here because Collect works on its machine by reference. The final dump
// replaces bytes that are not UTF-8, where nlohmann's default handler would throw.
std::string MachineDigest(const DigestOptions& options) {
  Session s = OpenSession();
  if (s.error()) return {};
  json digest;
  if (std::string err = Collect(s.machine(), options, &digest); !err.empty()) {
    std::fprintf(stderr, "vx sim: digest: %s\n", err.c_str());
    return {};
  }
  // nlohmann's object keeps its keys sorted.
  return digest.dump(2, ' ', false, json::error_handler_t::replace);
}

}  // namespace vx::win::sim
