/*
 * Lets tests declare devices and removal outcomes by editing the machine's stored state. The
 * changing functions go through ChangeDevices, which loads everything, runs one edit and writes
 * the result, all within one session. SetupAPI and configuration manager calls read the same state
 * when they run, so a declaration affects later calls, while a device information set made earlier
 * keeps its old list.
 */
#include "win/sim/devices/device_testing.h"

#include <cstdio>

#include "win/errors.h"
#include "win/sim/core/guid_text.h"
#include "win/sim/core/session.h"
#include "win/sim/core/state_file.h"
#include "win/sim/core/text.h"
#include "win/sim/devices/device_state.h"

namespace vx::win::sim {
namespace {

void Complain(const std::string& what) { std::fprintf(stderr, "vx sim: %s\n", what.c_str()); }

// Loads the devices, network and registry, applies `change`, stores what
// it may have changed.
template <class F>
DWORD ChangeDevices(F change) {
  Session s = OpenSession();
  if (s.error()) return s.error();
  NetworkState net;
  RegistryState registry;
  DevicesState devices;
  // The network is read but not written back, so a `change` must leave it as it is; edits to the
  // registry and the devices are kept.
  if (DWORD err = ReadNetwork(s.machine(), &net)) return err;
  if (DWORD err = ReadRegistry(s.machine(), &registry)) return err;
  if (DWORD err = StateFileStatus(LoadDevices(s.machine(), &devices))) return err;
  // An error from `change` ends the call before anything is written.
  if (DWORD err = change(net, registry, devices)) return err;
  if (DWORD err = WriteRegistry(s.machine(), registry)) return err;
  return StateFileStatus(StoreDevices(s.machine(), devices));
}

// A fresh "0000", "0001", ... entry under the class key.
std::string AddClassEntry(RegistryState& registry, const GUID& guid, const NetDeviceSpec& spec) {
  RegistryKey* cls =
      FindKeyByFullPath(registry, "HKEY_LOCAL_MACHINE\\" + std::string(kNetworkClassKey), true);
  char name[16];
  // Takes the lowest free number: with 0000 and 0002 in place, the new entry is 0001.
  for (int n = 0;; ++n) {
    std::snprintf(name, sizeof name, "%04d", n);
    if (cls->Subkey(name) == nullptr) break;
  }
  RegistryKey& entry = cls->EnsureSubkey(name);
  // These are the value names AdapterDevice reads, so an adapter with this GUID would take its
  // identity from this entry.
  entry.SetValue("NetCfgInstanceId", RegValue::Sz(BracedGuidText(guid)));
  if (spec.description) entry.SetValue("DriverDesc", RegValue::Sz(*spec.description));
  // ComponentId holds a single string, so just the first hardware ID reaches the registry; the
  // full list stays in the devices file.
  if (!spec.hardware_ids.empty()) entry.SetValue("ComponentId", RegValue::Sz(spec.hardware_ids[0]));
  if (spec.service) entry.SetValue("Service", RegValue::Sz(*spec.service));
  entry.SetValue("PnPInstanceID", RegValue::Sz(spec.instance_id));
  return name;
}

DWORD DeclareRemoval(const NetDeviceRemoval& removal) {
  return ChangeDevices([&](NetworkState&, RegistryState&, DevicesState& devices) {
    // DeclaredRemoval returns the first match, so an earlier declaration for the same ID must go
    // or it would hide the new one.
    std::erase_if(devices.removals, [&](const NetDeviceRemoval& r) {
      return EqualsIgnoreCase(r.instance_id, removal.instance_id);
    });
    devices.removals.push_back(removal);
    return DWORD{0};
  });
}

}  // namespace

DWORD AddNotPresentNetDevice(const NetDeviceSpec& spec) {
  std::optional<GUID> guid;
  // An empty GUID skips the parse and leaves `guid` unset, which later means no class entry and an
  // empty driver key.
  if (!spec.guid.empty() && !(guid = ParseGuid(spec.guid))) {
    Complain("not a GUID: " + spec.guid);
    return ERROR_INVALID_PARAMETER;
  }
  DWORD err = ChangeDevices([&](NetworkState&, RegistryState& registry, DevicesState& devices) {
    NetDeviceIdentity d{.instance_id = spec.instance_id,
                        .friendly_name = spec.friendly_name,
                        .description = spec.description,
                        .hardware_ids = spec.hardware_ids,
                        .compatible_ids = spec.compatible_ids,
                        .service = spec.service};
    if (guid) d.driver_key = AddClassEntry(registry, *guid, spec);
    devices.not_present.push_back(std::move(d));
    return DWORD{0};
  });
  if (err != 0)
    Complain("cannot add device " + spec.instance_id + ": error " + std::to_string(err));
  return err;
}

// An `error` of 0 makes the removal proceed normally again, since it replaces any earlier
// declaration with one that neither fails nor keeps the device.
DWORD FailNetDeviceRemoval(const std::string& instance_id, DWORD error) {
  return DeclareRemoval({.instance_id = instance_id, .error = error});
}

DWORD SetNetDeviceProblem(const std::string& instance_id, ULONG code) {
  return ChangeDevices([&](NetworkState&, RegistryState&, DevicesState& devices) {
    // Problems are looked up by upper-case ID, so the key is folded here for both storing and
    // erasing.
    std::string key = UpperAscii(instance_id);
    if (code == 0) {
      devices.problems.erase(key);
    } else {
      devices.problems[key] = code;
    }
    return DWORD{0};
  });
}

DWORD KeepNetDeviceOnRemoval(const std::string& instance_id) {
  return DeclareRemoval({.instance_id = instance_id, .survive = true});
}

// An empty result means either no devices or a failed read; the two are not told apart.
std::vector<std::string> NetDeviceInstanceIds() {
  std::vector<std::string> out;
  Session s = OpenSession();
  if (s.error()) return out;
  NetworkState net;
  RegistryState registry;
  DevicesState devices;
  if (ReadNetwork(s.machine(), &net) != 0 || ReadRegistry(s.machine(), &registry) != 0 ||
      StateFileStatus(LoadDevices(s.machine(), &devices)) != 0) {
    return out;
  }
  for (const NetDevice& d : NetDevicesNow(net, registry, devices, false)) {
    out.push_back(d.identity.instance_id);
  }
  return out;
}

}  // namespace vx::win::sim
