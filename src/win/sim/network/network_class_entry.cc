/*
 * Writes an adapter's driver entry into the registry state and takes it out again. Adding picks a
 * free numbered subkey of the class key and stores the adapter's GUID in NetCfgInstanceId.
 * Removing finds the entry by that value alone, so the subkey's number need not be remembered.
 */
#include "win/sim/network/network_class_entry.h"

#include <cstdio>

#include "win/registry.h"
#include "win/sim/core/guid_text.h"

namespace vx::win::sim {

void AddNetClassEntry(RegistryState& registry, const NetClassEntry& spec, const AdapterState& a) {
  RegistryKey* cls =
      FindKeyByFullPath(registry, "HKEY_LOCAL_MACHINE\\" + std::string(kNetworkClassKey), true);
  std::string name;
  // Takes the first gap: with "0000" and "0002" present the new entry becomes "0001".
  for (int n = 0;; ++n) {
    char buf[16];
    std::snprintf(buf, sizeof buf, "%04d", n);
    if (cls->Subkey(buf) == nullptr) {
      name = buf;
      break;
    }
  }
  RegistryKey& entry = cls->EnsureSubkey(name);
  entry.SetValue("NetCfgInstanceId", RegValue::Sz(BracedGuidText(a.guid)));
  entry.SetValue("DriverDesc", RegValue::Sz(spec.description));
  entry.SetValue("ComponentId", RegValue::Sz(spec.component_id));
  entry.SetValue("ProviderName", RegValue::Sz(spec.provider_name));
  if (!spec.driver_version.empty()) {
    entry.SetValue("DriverVersion", RegValue::Sz(spec.driver_version));
  }
  if (!spec.driver_date.empty()) entry.SetValue("DriverDate", RegValue::Sz(spec.driver_date));
  entry.SetValue("Service", RegValue::Sz(spec.service));
  entry.SetValue("PnPInstanceID", RegValue::Sz(spec.pnp_instance_id));
  entry.SetValue("Characteristics", RegValue::Dword(spec.characteristics));
  entry.SetValue("NetLuidIndex", RegValue::Dword(a.luid_index));
  entry.SetValue("*IfType", RegValue::Dword(a.if_type));
}

void RemoveNetClassEntry(RegistryState& registry, const GUID& guid) {
  RegistryKey* cls = FindKey(registry.local_machine, *SplitKeyPath(kNetworkClassKey));
  if (cls == nullptr) return;
  std::erase_if(cls->subkeys, [&](const RegistryKey& k) {
    const RegValue* id = k.Value("NetCfgInstanceId");
    // Compares parsed GUIDs, not their text, so the braces written on adding do not matter. A
    // subkey without the value, or with text that is no GUID, stays.
    return id != nullptr && ParseGuid(id->text) == guid;
  });
}

}  // namespace vx::win::sim
