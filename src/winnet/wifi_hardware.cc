/*
 * Answers two questions from Windows' interface data: which adapters have the 802.11 type, and
 * what kind a single interface is. The count goes by the adapter type alone, while the kind also
 * looks at the physical medium.
 */
#include "winnet/wifi_hardware.h"

#include "win/errors.h"
#include "win/iphlpapi.h"
#include "winnet/adapter_addresses.h"

namespace vx::winnet {

Result<WiFiHardwareInventory> InspectPhysicalWiFiHardware() {
  auto list = FetchAdapterAddresses();
  if (!list.ok()) return list.error();
  WiFiHardwareInventory inventory;
  for (const win::IP_ADAPTER_ADDRESSES& a : *list) {
    if (a.IfType != win::IF_TYPE_IEEE80211) continue;
    ++inventory.count;
    // An adapter with IPv4 index 0 is counted but not listed, so the count may exceed the number
    // of indexes.
    if (a.IfIndex != 0) inventory.interface_indexes.push_back(a.IfIndex);
  }
  return inventory;
}

Result<std::string> InspectInterfaceKind(std::uint32_t index) {
  if (index == 0) return MakeError("interface index is zero");
  win::MIB_IF_ROW2 row;
  row.InterfaceIndex = index;
  if (win::DWORD err = win::GetIfEntry2Ex(win::MibIfEntryNormalWithoutStatistics, &row)) {
    return Win32Error(err);
  }
  // Wi-Fi is tested first: an adapter of Ethernet type over a wireless medium then reports as
  // wifi, not ethernet.
  if (row.Type == win::IF_TYPE_IEEE80211 ||
      row.PhysicalMediumType == win::NdisPhysicalMediumWirelessLan ||
      row.PhysicalMediumType == win::NdisPhysicalMediumNative802_11) {
    return std::string(kInterfaceKindWifi);
  }
  if (row.Type == win::IF_TYPE_ETHERNET_CSMACD ||
      row.PhysicalMediumType == win::NdisPhysicalMedium802_3) {
    return std::string(kInterfaceKindEthernet);
  }
  return std::string(kInterfaceKindOther);
}

}  // namespace vx::winnet
