// The driver entries under the network adapter class key: what the
// adapter list does not tell about an adapter (its driver, provider, PnP
// instance and whether the driver calls itself physical).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "base/result.h"

namespace vx::winnet {

// Below HKEY_LOCAL_MACHINE.
inline constexpr std::string_view kNetworkAdapterClassKey =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e972-e325-11ce-bfc1-08002be10318}";
// The driver's Characteristics bit for a physical adapter.
inline constexpr std::uint64_t kNcfPhysical = 0x4;

struct NetworkClassMetadata {
  std::string guid;          // NetCfgInstanceId
  std::string service;       // Service
  std::string component_id;  // ComponentId
  std::string provider;      // ProviderName
  std::string description;   // DriverDesc
  std::string pnp_instance;  // PnPInstanceID
  std::uint64_t characteristics = 0;
};

// By NetCfgInstanceId in network GUID normal form.
using NetworkClassMetadataMap = std::map<std::string, NetworkClassMetadata>;

// Fails only when the class key cannot be opened or its subkeys listed; an
// entry that does not open is skipped, a missing value reads as empty or 0.
Result<NetworkClassMetadataMap> ReadNetworkClassMetadata();

}  // namespace vx::winnet
