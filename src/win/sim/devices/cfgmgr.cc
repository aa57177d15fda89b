// The configuration manager over the machine's network-class devices. A
// device node is a number of this process naming an instance ID; its status
// is read from the machine at each call, so a device that left the tree is
// seen gone.
#include <map>
#include <mutex>
#include <string>

#include "win/errors.h"
#include "win/setupapi.h"
#include "win/sim/core/session.h"
#include "win/sim/core/state_file.h"
#include "win/sim/core/text.h"
#include "win/sim/devices/device_state.h"

namespace vx::win {
namespace {

struct Nodes {
  std::mutex mu;
  std::map<std::string, DEVINST> by_id;  // upper-case instance IDs
  std::map<DEVINST, std::string> ids;
};

Nodes& TheNodes() {
  static Nodes* const nodes = new Nodes;
  return *nodes;
}

DEVINST NodeOf(const std::string& upper_id) {
  Nodes& nodes = TheNodes();
  std::lock_guard lock(nodes.mu);
  auto it = nodes.by_id.find(upper_id);
  if (it != nodes.by_id.end()) return it->second;
  auto n = static_cast<DEVINST>(nodes.ids.size() + 1);
  nodes.by_id[upper_id] = n;
  nodes.ids[n] = upper_id;
  return n;
}

std::string IdOf(DEVINST node) {
  Nodes& nodes = TheNodes();
  std::lock_guard lock(nodes.mu);
  auto it = nodes.ids.find(node);
  return it == nodes.ids.end() ? std::string() : it->second;
}

// Whether the device is in the tree now (`phantom`: installed but not
// present counts too), and its problem number.
struct Presence {
  CONFIGRET result = CR_SUCCESS;
  bool found = false;
  ULONG problem = 0;
};

Presence Find(const sim::Machine& m, const std::string& upper_id, bool phantom) {
  sim::NetworkState net;
  sim::RegistryState registry;
  sim::DevicesState devices;
  if (sim::ReadNetwork(m, &net) != 0 || sim::ReadRegistry(m, &registry) != 0 ||
      sim::StateFileStatus(sim::LoadDevices(m, &devices)) != 0) {
    return {.result = CR_NO_SUCH_DEVNODE};
  }
  for (const sim::NetDevice& d : sim::NetDevicesNow(net, registry, devices, !phantom)) {
    if (sim::UpperAscii(d.identity.instance_id) != upper_id) continue;
    auto problem = devices.problems.find(upper_id);
    return {.found = true, .problem = problem == devices.problems.end() ? 0 : problem->second};
  }
  return {};
}

}  // namespace

CONFIGRET CM_Locate_DevNodeW(DEVINST* dev_inst, std::string_view device_id, ULONG flags) {
  if (dev_inst == nullptr) return CR_INVALID_POINTER;
  *dev_inst = 0;
  if ((flags & ~CM_LOCATE_DEVNODE_PHANTOM) != 0) return CR_INVALID_FLAG;
  std::string id = sim::UpperAscii(device_id);
  sim::Session call = sim::BeginCall("CM_Locate_DevNodeW", id);
  if (call.error()) return call.faulted() ? call.error() : CR_NO_SUCH_DEVNODE;
  Presence p = Find(call.machine(), id, (flags & CM_LOCATE_DEVNODE_PHANTOM) != 0);
  if (p.result != CR_SUCCESS) return p.result;
  if (!p.found) return CR_NO_SUCH_DEVNODE;
  *dev_inst = NodeOf(id);
  return CR_SUCCESS;
}

CONFIGRET CM_Get_DevNode_Status(ULONG* status, ULONG* problem_number, DEVINST dev_inst,
                                ULONG flags) {
  if (status == nullptr || problem_number == nullptr) return CR_INVALID_POINTER;
  *status = 0;
  *problem_number = 0;
  if (flags != 0) return CR_INVALID_FLAG;
  std::string id = IdOf(dev_inst);
  if (id.empty()) return CR_INVALID_DEVNODE;
  sim::Session call = sim::BeginCall("CM_Get_DevNode_Status", id);
  if (call.error()) return call.faulted() ? call.error() : CR_NO_SUCH_DEVNODE;
  Presence p = Find(call.machine(), id, false);
  if (p.result != CR_SUCCESS) return p.result;
  if (!p.found) return CR_NO_SUCH_DEVNODE;
  *status = DN_DRIVER_LOADED | (p.problem != 0 ? DN_HAS_PROBLEM : DN_STARTED);
  *problem_number = p.problem;
  return CR_SUCCESS;
}

}  // namespace vx::win
