// Read-only probes for the hotspot controller: is there any Wi-Fi
// (IEEE 802.11) interface at all, and what medium one interface is.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "winnet/interface_kind.h"

namespace vx::winnet {

struct WiFiHardwareInventory {
  // Adapters of interface type IF_TYPE_IEEE80211 (71), virtual ones and
  // ones that are down included: the type is the only test.
  int count = 0;
  // Their IPv4 interface indexes in adapter-list order, leaving out 0.
  std::vector<std::uint32_t> interface_indexes;
  friend bool operator==(const WiFiHardwareInventory&, const WiFiHardwareInventory&) = default;
};

// One sizing call and one fetch, as the adapter listing; a list that grows
// in between is an error, not a retry.
Result<WiFiHardwareInventory> InspectPhysicalWiFiHardware();

// "wifi", "ethernet" or "other" for the interface with `index`; index 0 is
// "interface index is zero", and the interface row's own error comes back
// unchanged.
Result<std::string> InspectInterfaceKind(std::uint32_t index);

}  // namespace vx::winnet
