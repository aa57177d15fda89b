// An adapter's driver entry under the network adapter class key
// ("0000", "0001", ...): what SetupAPI and the class-key readers know the
// adapter by.
#pragma once

#include <string>

#include "win/guid.h"
#include "win/sim/network/network_state.h"
#include "win/sim/registry/registry_state.h"

namespace vx::win::sim {

inline constexpr ULONG kNcfVirtual = 0x1;
inline constexpr ULONG kNcfPhysical = 0x4;

struct NetClassEntry {
  std::string description;
  std::string component_id;  // the device's hardware ID
  std::string provider_name;
  // Left out of the entry when empty.
  std::string driver_version;
  std::string driver_date;  // month-day-year, as the registry writes it
  std::string service;
  std::string pnp_instance_id;
  ULONG characteristics = kNcfVirtual;
};

// Under the first free name.
void AddNetClassEntry(RegistryState& registry, const NetClassEntry& entry, const AdapterState& a);
// The entry whose NetCfgInstanceId is `guid`, if any.
void RemoveNetClassEntry(RegistryState& registry, const GUID& guid);

}  // namespace vx::win::sim
