// SetupAPI calls over the machine's network-class devices. A device
// information set is a handle of this process holding the devices that
// existed when it was made, each with the install parameters set on it.
#include "win/setupapi.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "win/errors.h"
#include "win/sim/core/handle_table.h"
#include "win/sim/core/session.h"
#include "win/sim/core/state_file.h"
#include "win/sim/devices/device_state.h"
#include "win/sim/devices/device_testing.h"
#include "win/sim/registry/registry_state.h"
#include "win/sim/security/token_state.h"

namespace vx::win {
namespace {

// One device of a set, copied when the set was made. The parameters live here and not on the
// machine, so they vanish with the set.
struct SetEntry {
  sim::NetDevice device;
  SP_DEVINSTALL_PARAMS install;
  std::optional<SP_REMOVEDEVICE_PARAMS> remove;  // the class install parameters
};

class DevInfoSet final : public sim::KernelObject {
 public:
  // Records refer to entries by position, so entries must not be reordered or erased once the set
  // has been handed out.
  std::vector<SetEntry> entries;
};

bool IsNetClass(const GUID* class_guid) {
  return class_guid != nullptr && *class_guid == GUID_DEVCLASS_NET;
}

// What a record of `set` carries in Reserved, as Windows ties a record to
// the set that filled it in.
std::uintptr_t SetTag(HDEVINFO set) { return reinterpret_cast<std::uintptr_t>(set); }

// The entry a record of this set names, or null.
SetEntry* EntryOf(HDEVINFO handle, DevInfoSet* set, const SP_DEVINFO_DATA* data) {
  // A record must have the right size, come from this very set and hold a number from 1 to the
  // entry count. With two entries, 1 and 2 pass, while 0 and 3 give null. Zero is refused before
  // the subtraction below, which would otherwise wrap round.
  if (set == nullptr || data == nullptr || data->cbSize != sizeof(SP_DEVINFO_DATA)) return nullptr;
  if (data->Reserved != SetTag(handle)) return nullptr;
  if (data->DevInst == 0 || data->DevInst > set->entries.size()) return nullptr;
  return &set->entries[data->DevInst - 1];
}

// A call on one device: its set and entry looked up, the instance ID as the
// fault argument, and the machine held for the rest of the call.
struct DeviceCall {
  // Members are destroyed in reverse order, so the set is released before the session ends.
  sim::Session session;
  // Keeps the set alive for as long as `entry` points into it.
  std::shared_ptr<DevInfoSet> set;
  SetEntry* entry = nullptr;
  DWORD error = 0;
};

// Looks the device up twice. The first lookup, made before the session begins, serves only to give
// BeginCall the instance ID, or "" when the record names nothing. The second one decides the
// outcome. Errors come in a fixed order: the session's own, then a bad handle, then a bad record.
// Callers must test `error` before using `entry`, which is set only when it is 0.
DeviceCall BeginDeviceCall(std::string_view function, HDEVINFO handle,
                           const SP_DEVINFO_DATA* data) {
  auto set = sim::FindHandleAs<DevInfoSet>(handle);
  SetEntry* entry = EntryOf(handle, set.get(), data);
  DeviceCall call{.session = sim::BeginCall(
                      function, entry != nullptr ? entry->device.identity.instance_id : "")};
  if ((call.error = call.session.error()) != 0) return call;
  // Again under the lock: the set may have been destroyed meanwhile.
  call.set = sim::FindHandleAs<DevInfoSet>(handle);
  if (!call.set) {
    call.error = ERROR_INVALID_HANDLE;
    return call;
  }
  call.entry = EntryOf(handle, call.set.get(), data);
  if (call.entry == nullptr) call.error = ERROR_INVALID_PARAMETER;
  return call;
}

}  // namespace

// Builds a set from the machine's state at this moment. Later changes to the machine do not alter
// it, so it can list devices that have since been removed. On failure the handle is
// INVALID_HANDLE_VALUE, not null.
WinResult<HDEVINFO> SetupDiGetClassDevsExW(const GUID* class_guid, const char* enumerator,
                                           HWND parent, DWORD flags, HDEVINFO device_info_set,
                                           const char* machine_name, void* reserved) {
  (void)parent;
  sim::Session call = sim::BeginCall("SetupDiGetClassDevsExW", "");
  if (call.error()) return {INVALID_HANDLE_VALUE, call.error()};
  // A null or empty name means the local machine; any other name is refused, ahead of the
  // remaining argument checks.
  if (machine_name != nullptr && *machine_name != '\0') {
    return {INVALID_HANDLE_VALUE, ERROR_INVALID_MACHINENAME};
  }
  if (enumerator != nullptr || device_info_set != nullptr || reserved != nullptr ||
      (class_guid == nullptr && !(flags & DIGCF_ALLCLASSES))) {
    return {INVALID_HANDLE_VALUE, ERROR_INVALID_PARAMETER};
  }
  auto set = std::make_shared<DevInfoSet>();
  // With DIGCF_ALLCLASSES the class GUID does not matter. Without it, a GUID of another class
  // still succeeds but yields an empty set, so enumeration ends at index 0 with
  // ERROR_NO_MORE_ITEMS.
  if (IsNetClass(class_guid) || (flags & DIGCF_ALLCLASSES)) {
    sim::NetworkState net;
    sim::RegistryState registry;
    sim::DevicesState devices;
    if (DWORD err = sim::ReadNetwork(call.machine(), &net)) return {INVALID_HANDLE_VALUE, err};
    if (DWORD err = sim::ReadRegistry(call.machine(), &registry)) {
      return {INVALID_HANDLE_VALUE, err};
    }
    if (DWORD err = sim::StateFileStatus(sim::LoadDevices(call.machine(), &devices))) {
      return {INVALID_HANDLE_VALUE, err};
    }
    // Without DIGCF_PRESENT the devices that are installed but not present follow the adapters'
    // devices.
    for (sim::NetDevice& d :
         sim::NetDevicesNow(net, registry, devices, (flags & DIGCF_PRESENT) != 0)) {
      set->entries.push_back({.device = std::move(d)});
    }
  }
  // The handle table now holds the set; the caller must release it with
  // SetupDiDestroyDeviceInfoList, or OpenDevInfoSets keeps counting it.
  return {sim::AddHandle(std::move(set)), 0};
}

DWORD SetupDiDestroyDeviceInfoList(HDEVINFO device_info_set) {
  sim::Session call = sim::BeginCall("SetupDiDestroyDeviceInfoList", "");
  if (call.error()) return call.error();
  // The type is checked first so that a handle of another kind is not closed through this call.
  if (!sim::FindHandleAs<DevInfoSet>(device_info_set)) return ERROR_INVALID_HANDLE;
  return sim::RemoveHandle(device_info_set) ? 0 : ERROR_INVALID_HANDLE;
}

// Fills in the record that the calls on one device need. The caller sets cbSize beforehand and
// raises `index` from 0 until ERROR_NO_MORE_ITEMS. On any error the record is left unchanged.
DWORD SetupDiEnumDeviceInfo(HDEVINFO device_info_set, DWORD index, SP_DEVINFO_DATA* data) {
  sim::Session call = sim::BeginCall("SetupDiEnumDeviceInfo", std::to_string(index));
  if (call.error()) return call.error();
  auto set = sim::FindHandleAs<DevInfoSet>(device_info_set);
  if (!set) return ERROR_INVALID_HANDLE;
  if (data == nullptr || data->cbSize != sizeof(SP_DEVINFO_DATA)) return ERROR_INVALID_USER_BUFFER;
  if (index >= set->entries.size()) return ERROR_NO_MORE_ITEMS;
  data->ClassGuid = GUID_DEVCLASS_NET;
  // Counting from 1 keeps 0 invalid: index 0 gives 1, which EntryOf maps back to entry 0. The
  // number is a position in this set, apart from the device nodes that CM_Locate_DevNodeW gives
  // out.
  data->DevInst = index + 1;
  data->Reserved = SetTag(device_info_set);
  return 0;
}

// Answers from the set's copy, so it still works for a device that has left the machine.
WinResult<std::string> SetupDiGetDeviceInstanceIdW(HDEVINFO device_info_set,
                                                   const SP_DEVINFO_DATA* data) {
  DeviceCall call = BeginDeviceCall("SetupDiGetDeviceInstanceIdW", device_info_set, data);
  if (call.error) return {{}, call.error};
  return {call.entry->device.identity.instance_id, 0};
}

// Reads the set's copy of the identity. A property the device lacks, an empty ID list and a
// property number not handled here all give ERROR_INVALID_DATA, so callers cannot tell them apart.
WinResult<RegValue> SetupDiGetDeviceRegistryPropertyW(HDEVINFO device_info_set,
                                                      const SP_DEVINFO_DATA* data, DWORD property) {
  DeviceCall call = BeginDeviceCall("SetupDiGetDeviceRegistryPropertyW", device_info_set, data);
  if (call.error) return {{}, call.error};
  const sim::NetDeviceIdentity& id = call.entry->device.identity;
  auto text = [](const std::optional<std::string>& v) -> WinResult<RegValue> {
    if (!v) return {{}, ERROR_INVALID_DATA};
    return {RegValue::Sz(*v), 0};
  };
  auto texts = [](const std::vector<std::string>& v) -> WinResult<RegValue> {
    if (v.empty()) return {{}, ERROR_INVALID_DATA};
    return {RegValue::MultiSz(v), 0};
  };
  switch (property) {
    case SPDRP_FRIENDLYNAME:
      return text(id.friendly_name);
    case SPDRP_DEVICEDESC:
      return text(id.description);
    case SPDRP_HARDWAREID:
      return texts(id.hardware_ids);
    case SPDRP_COMPATIBLEIDS:
      return texts(id.compatible_ids);
    case SPDRP_SERVICE:
      return text(id.service);
    default:
      return {{}, ERROR_INVALID_DATA};
  }
}

WinResult<HKEY> SetupDiOpenDevRegKey(HDEVINFO device_info_set, const SP_DEVINFO_DATA* data,
                                     DWORD scope, DWORD hw_profile, DWORD key_type,
                                     REGSAM desired) {
  // Copied out of the entry because the block below ends the session and drops the set before
  // RegOpenKeyExW runs as a call of its own.
  std::string driver_key;
  {
    DeviceCall call = BeginDeviceCall("SetupDiOpenDevRegKey", device_info_set, data);
    if (call.error) return {nullptr, call.error};
    if ((scope != DICS_FLAG_GLOBAL && scope != DICS_FLAG_CONFIGSPECIFIC) || hw_profile != 0 ||
        (key_type != DIREG_DRV && key_type != DIREG_DEV)) {
      return {nullptr, ERROR_INVALID_PARAMETER};
    }
    // The machine keeps no hardware keys.
    if (key_type == DIREG_DEV) return {nullptr, ERROR_KEY_DOES_NOT_EXIST};
    driver_key = call.entry->device.identity.driver_key;
    // Empty for an adapter without a class entry and for a device declared without a GUID.
    if (driver_key.empty()) return {nullptr, ERROR_KEY_DOES_NOT_EXIST};
  }
  // Through the registry's own open, so the key is an ordinary registry
  // handle; a key removed meanwhile does not exist.
  auto key = RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                           std::string(sim::kNetworkClassKey) + "\\" + driver_key, 0, desired);
  // Only a missing key is translated; any other error from the registry reaches the caller as it
  // is.
  if (key.error == ERROR_FILE_NOT_FOUND) return {nullptr, ERROR_KEY_DOES_NOT_EXIST};
  return key;
}

// Returns a copy, so changes take effect only once they are passed to
// SetupDiSetDeviceInstallParamsW.
WinResult<SP_DEVINSTALL_PARAMS> SetupDiGetDeviceInstallParamsW(HDEVINFO device_info_set,
                                                               const SP_DEVINFO_DATA* data) {
  DeviceCall call = BeginDeviceCall("SetupDiGetDeviceInstallParamsW", device_info_set, data);
  if (call.error) return {{}, call.error};
  return {call.entry->install, 0};
}

DWORD SetupDiSetDeviceInstallParamsW(HDEVINFO device_info_set, const SP_DEVINFO_DATA* data,
                                     const SP_DEVINSTALL_PARAMS& params) {
  DeviceCall call = BeginDeviceCall("SetupDiSetDeviceInstallParamsW", device_info_set, data);
  if (call.error) return call.error;
  // The structure replaces the stored one whole, so a caller changing one field should start from
  // the values it got.
  if (params.cbSize != sizeof(SP_DEVINSTALL_PARAMS)) return ERROR_INVALID_USER_BUFFER;
  call.entry->install = params;
  return 0;
}

DWORD SetupDiSetClassInstallParamsW(HDEVINFO device_info_set, const SP_DEVINFO_DATA* data,
                                    const SP_CLASSINSTALL_HEADER* params, DWORD size) {
  DeviceCall call = BeginDeviceCall("SetupDiSetClassInstallParamsW", device_info_set, data);
  if (call.error) return call.error;
  // Null clears parameters set earlier, whatever `size` says.
  if (params == nullptr) {
    call.entry->remove.reset();
    return 0;
  }
  // The header is checked before the cast below, and `size` must cover the whole removal
  // structure, because the copy reads past the header.
  if (params->cbSize != sizeof(SP_CLASSINSTALL_HEADER) || params->InstallFunction != DIF_REMOVE ||
      size != sizeof(SP_REMOVEDEVICE_PARAMS)) {
    return ERROR_INVALID_PARAMETER;
  }
  auto remove = *reinterpret_cast<const SP_REMOVEDEVICE_PARAMS*>(params);
  if (remove.Scope != DI_REMOVEDEVICE_GLOBAL && remove.Scope != DI_REMOVEDEVICE_CONFIGSPECIFIC) {
    return ERROR_INVALID_PARAMETER;
  }
  call.entry->remove = remove;
  return 0;
}

// Carries out DIF_REMOVE against the machine as it is now, not as it was when the set was made.
// The set itself keeps its entry, so the positions in other records stay valid; a second removal
// through the same record normally ends in ERROR_NO_SUCH_DEVINST.
DWORD SetupDiCallClassInstaller(DI_FUNCTION install_function, HDEVINFO device_info_set,
                                const SP_DEVINFO_DATA* data) {
  DeviceCall call = BeginDeviceCall("SetupDiCallClassInstaller", device_info_set, data);
  if (call.error) return call.error;
  if (install_function != DIF_REMOVE) return ERROR_NOT_SUPPORTED;
  // Checked before any state is read, so a process without elevation gets this error even where a
  // test declared another outcome.
  if (!sim::ProcessToken(call.session.machine()).elevated) return ERROR_ACCESS_DENIED;
  const sim::Machine& m = call.session.machine();
  sim::NetworkState net;
  sim::RegistryState registry;
  sim::DevicesState devices;
  if (DWORD err = sim::ReadNetwork(m, &net)) return err;
  if (DWORD err = sim::ReadRegistry(m, &registry)) return err;
  if (DWORD err = sim::StateFileStatus(sim::LoadDevices(m, &devices))) return err;
  const sim::NetDevice& device = call.entry->device;
  if (const sim::NetDeviceRemoval* declared =
          sim::DeclaredRemoval(devices, device.identity.instance_id)) {
    // A declared error comes before `survive`. Either way the call returns before anything is
    // changed; with both unset the removal goes on as usual.
    if (declared->error != 0) return declared->error;
    if (declared->survive) return 0;
  }
  // Works on the loaded copies, so a failure here leaves the stored state as it was.
  if (DWORD err = sim::RemoveNetDevice(net, registry, devices, device)) return err;
  // A removal can touch all three states, so each is written; the first write that fails ends the
  // call, and the later ones are not tried.
  if (DWORD err = sim::WriteNetwork(m, net)) return err;
  if (DWORD err = sim::WriteRegistry(m, registry)) return err;
  return sim::StateFileStatus(sim::StoreDevices(m, devices));
}

}  // namespace vx::win

namespace vx::win::sim {

int OpenDevInfoSets() {
  int n = 0;
  // The callback returns false for every object so that the walk goes through the whole table and
  // no match ends it early.
  AnyHandle([&](const KernelObject& object) {
    if (dynamic_cast<const DevInfoSet*>(&object) != nullptr) ++n;
    return false;
  });
  return n;
}

}  // namespace vx::win::sim
