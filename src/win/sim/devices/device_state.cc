/*
 * Turns three stored states, the network's adapters, the registry's class entries and the devices
 * file, into one list of network-class devices. NetDevicesNow derives a device from each adapter
 * other than loopback by finding the class entry with the adapter's GUID, then appends the listed
 * devices that are not present. RemoveNetDevice works the other way and takes a device out of
 * whichever states hold it. It edits only the structures passed in, so a caller must load all
 * three first and write all three back afterwards.
 */
#include "win/sim/devices/device_state.h"

#include <cstdio>
#include <nlohmann/json.hpp>

#include "win/errors.h"
#include "win/setupapi.h"
#include "win/sim/core/guid_text.h"
#include "win/sim/core/state_file.h"
#include "win/sim/core/text.h"

namespace vx::win::sim {
namespace {

using nlohmann::json;

// StoreDevices writes this number and LoadDevices passes it to the loader, so both sides change
// together.
constexpr int kFormat = 1;

json IdentityJson(const NetDeviceIdentity& d) {
  return {{"instance_id", d.instance_id},
          {"friendly_name", OptionalTextJson(d.friendly_name)},
          {"description", OptionalTextJson(d.description)},
          {"hardware_ids", d.hardware_ids},
          {"compatible_ids", d.compatible_ids},
          {"service", OptionalTextJson(d.service)},
          {"driver_key", d.driver_key}};
}

// Reads what IdentityJson writes, so the key names must match. `at` throws on a missing key, so
// even an empty driver_key or ID list has to be in the file.
NetDeviceIdentity IdentityFrom(const json& j) {
  return {.instance_id = j.at("instance_id").get<std::string>(),
          .friendly_name = OptionalTextFromJson(j, "friendly_name"),
          .description = OptionalTextFromJson(j, "description"),
          .hardware_ids = j.at("hardware_ids").get<std::vector<std::string>>(),
          .compatible_ids = j.at("compatible_ids").get<std::vector<std::string>>(),
          .service = OptionalTextFromJson(j, "service"),
          .driver_key = j.at("driver_key").get<std::string>()};
}

// Null when the class key does not exist; callers treat that as a machine without class entries.
// The pointer is mutable because RemoveNetDevice erases subkeys through it.
RegistryKey* ClassKey(RegistryState& registry) {
  auto path = SplitKeyPath(kNetworkClassKey);
  return path ? FindKey(registry.local_machine, *path) : nullptr;
}

// A value of any type other than the two string types counts as absent.
std::optional<std::string> TextOf(const RegistryKey& key, std::string_view name) {
  const RegValue* v = key.Value(name);
  if (v == nullptr || (v->type != REG_SZ && v->type != REG_EXPAND_SZ)) return std::nullopt;
  return v->text;
}

// The class entry whose NetCfgInstanceId names the adapter.
const RegistryKey* ClassEntryOf(RegistryKey* cls, const GUID& guid) {
  if (cls == nullptr) return nullptr;
  for (const RegistryKey& entry : cls->subkeys) {
    auto id = TextOf(entry, "NetCfgInstanceId");
    // Text that is no GUID parses to an empty optional, which equals no GUID, so such an entry is
    // passed over. The first match wins.
    if (id && ParseGuid(*id) == guid) return &entry;
  }
  return nullptr;
}

NetDevice AdapterDevice(const AdapterState& a, RegistryKey* cls) {
  NetDevice d{.identity = {.friendly_name = a.friendly_name, .description = a.description},
              .adapter = a.guid};
  const RegistryKey* entry = ClassEntryOf(cls, a.guid);
  // An adapter without a class entry gets an ID made from its index: index 7 gives ROOT\NET\0007.
  // Its driver key stays empty, so removing it leaves the class key alone.
  if (entry == nullptr) {
    char id[32];
    std::snprintf(id, sizeof id, "ROOT\\NET\\%04u", static_cast<unsigned>(a.index));
    d.identity.instance_id = id;
    return d;
  }
  d.identity.instance_id = TextOf(*entry, "PnPInstanceID").value_or("");
  if (auto component = TextOf(*entry, "ComponentId")) d.identity.hardware_ids = {*component};
  d.identity.service = TextOf(*entry, "Service");
  // The subkey's name, such as "0003", is what RemoveNetDevice and SetupDiOpenDevRegKey later use
  // to find the entry again.
  d.identity.driver_key = entry->name;
  return d;
}

}  // namespace

std::string LoadDevices(const Machine& m, DevicesState* state) {
  return LoadStateFile(
      MachineFile(m, kDevicesFile), kFormat, state, [](const json& doc, DevicesState& out) {
        for (const json& d : doc.at("not_present")) out.not_present.push_back(IdentityFrom(d));
        for (const json& r : doc.at("removals")) {
          out.removals.push_back({.instance_id = r.at("instance_id").get<std::string>(),
                                  .error = r.at("error").get<DWORD>(),
                                  .survive = r.at("survive").get<bool>()});
        }
        // Unlike the two lists, this object may be missing. IDs are taken as written, and the
        // configuration manager looks them up in upper case, so the file must hold them that way.
        if (doc.contains("problems")) {
          for (const auto& [id, code] : doc.at("problems").items()) {
            out.problems[id] = code.get<ULONG>();
          }
        }
      });
}

std::string StoreDevices(const Machine& m, const DevicesState& state) {
  // Starting from explicit arrays makes an empty list come out as [] and not as null.
  json not_present = json::array(), removals = json::array();
  for (const NetDeviceIdentity& d : state.not_present) not_present.push_back(IdentityJson(d));
  for (const NetDeviceRemoval& r : state.removals) {
    removals.push_back(
        {{"instance_id", r.instance_id}, {"error", r.error}, {"survive", r.survive}});
  }
  json problems = json::object();
  for (const auto& [id, code] : state.problems) problems[id] = code;
  return WriteJsonFile(MachineFile(m, kDevicesFile), {{"format", kFormat},
                                                      {"not_present", not_present},
                                                      {"removals", removals},
                                                      {"problems", problems}});
}

std::vector<NetDevice> NetDevicesNow(const NetworkState& net, RegistryState& registry,
                                     const DevicesState& devices, bool present_only) {
  RegistryKey* cls = ClassKey(registry);
  std::vector<NetDevice> out;
  for (const AdapterState& a : net.adapters) {
    if (a.if_type == IF_TYPE_SOFTWARE_LOOPBACK) continue;
    out.push_back(AdapterDevice(a, cls));
  }
  if (present_only) return out;
  for (const NetDeviceIdentity& d : devices.not_present) out.push_back({.identity = d});
  return out;
}

const NetDeviceRemoval* DeclaredRemoval(const DevicesState& devices,
                                        const std::string& instance_id) {
  for (const NetDeviceRemoval& r : devices.removals) {
    if (EqualsIgnoreCase(r.instance_id, instance_id)) return &r;
  }
  return nullptr;
}

DWORD RemoveNetDevice(NetworkState& net, RegistryState& registry, DevicesState& devices,
                      const NetDevice& device) {
  bool found = false;
  if (device.adapter) {
    for (const AdapterState& a : net.adapters) {
      if (a.guid != *device.adapter) continue;
      // The loop has to end after this call, which changes the very list being walked.
      RemoveAdapter(net, a.luid());
      found = true;
      break;
    }
  } else {
    // Every entry with this ID goes, so duplicates do not outlive the removal.
    found = std::erase_if(devices.not_present, [&](const NetDeviceIdentity& d) {
              return EqualsIgnoreCase(d.instance_id, device.identity.instance_id);
            }) > 0;
  }
  // Leaving here keeps the class key untouched when the device was already gone.
  if (!found) return ERROR_NO_SUCH_DEVINST;
  if (RegistryKey* cls = ClassKey(registry);
      cls != nullptr && !device.identity.driver_key.empty()) {
    std::erase_if(cls->subkeys, [&](const RegistryKey& k) {
      return EqualsIgnoreCase(k.name, device.identity.driver_key);
    });
  }
  return 0;
}

}  // namespace vx::win::sim
