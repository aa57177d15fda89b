// The simulated machine's network-class devices. Every adapter of the
// network model is a present device, named by its class entry (instance
// ID, hardware ID, service, driver key); <machine>/devices.json adds the
// devices that are installed but not present, and what removing a device
// does when a test declared it to fail or to leave the device behind.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "win/guid.h"
#include "win/sim/core/machine.h"
#include "win/sim/network/network_state.h"
#include "win/sim/registry/registry_state.h"

namespace vx::win::sim {

// A device's identity as SetupAPI shows it. Absent texts are properties
// the device does not have.
struct NetDeviceIdentity {
  std::string instance_id;
  std::optional<std::string> friendly_name;
  std::optional<std::string> description;
  std::vector<std::string> hardware_ids;
  std::vector<std::string> compatible_ids;
  std::optional<std::string> service;
  std::string driver_key;  // its subkey of the class key; "" when it has none
};

// What a declared removal does to the device with this instance ID
// (without regard to case).
struct NetDeviceRemoval {
  std::string instance_id;
  DWORD error = 0;       // the class installer fails with it
  bool survive = false;  // the installer succeeds and the device stays
};

struct DevicesState {
  std::vector<NetDeviceIdentity> not_present;  // in the order they were added
  std::vector<NetDeviceRemoval> removals;
  // Problem numbers of devices that have one, by instance ID in upper case.
  std::map<std::string, ULONG> problems;
};

// One device as a device information set holds it.
struct NetDevice {
  NetDeviceIdentity identity;
  std::optional<GUID> adapter;  // the adapter of a present device
};

inline constexpr std::string_view kDevicesFile = "devices.json";
// "" or what went wrong; an absent file holds nothing.
std::string LoadDevices(const Machine& m, DevicesState* state);
std::string StoreDevices(const Machine& m, const DevicesState& state);

// The devices now: the adapters' in network order (the loopback
// pseudo-interface is no device), then those not present unless
// `present_only`.
std::vector<NetDevice> NetDevicesNow(const NetworkState& net, RegistryState& registry,
                                     const DevicesState& devices, bool present_only);

// The declared removal of a device, if any.
const NetDeviceRemoval* DeclaredRemoval(const DevicesState& devices,
                                        const std::string& instance_id);

// Removes the device: its adapter (with addresses and routes) or its entry
// among the devices not present, and its driver key. ERROR_NO_SUCH_DEVINST
// when it is gone already.
DWORD RemoveNetDevice(NetworkState& net, RegistryState& registry, DevicesState& devices,
                      const NetDevice& device);

}  // namespace vx::win::sim
