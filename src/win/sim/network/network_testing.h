// Machines for tests: the adapters, addresses and routes a case needs,
// declared on the machine VX_SIM_MACHINE names, as Windows would have them
// (an adapter also gets its entry under the network class key; an address
// brings its subnet and host routes). What went wrong goes to standard
// error; calls that can fail return the Windows error number.
//
// Faults (testing.h) match the IP Helper calls by: the family name
// ("AF_INET", "AF_INET6", "AF_UNSPEC") for GetAdaptersAddresses and
// GetIpForwardTable2; the interface index for GetIfEntry2Ex and the
// interface rows; the address ("192.168.137.1") for unicast addresses; the
// destination prefix ("192.168.137.0/24") for route rows; the destination
// address for the best-route calls. Registry opens match the whole key path
// ("HKEY_LOCAL_MACHINE\SYSTEM\..."), value calls the value name.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "win/iphlpapi.h"

namespace vx::win::sim {

struct AddressSpec {
  std::string address;  // "192.168.1.23", "fe80::1"
  std::uint8_t prefix_length = 24;
  NL_DAD_STATE dad_state = IpDadStatePreferred;
  NL_PREFIX_ORIGIN prefix_origin = IpPrefixOriginManual;
  NL_SUFFIX_ORIGIN suffix_origin = IpSuffixOriginManual;
  ULONG valid_lifetime = NL_INFINITE_LIFETIME;
  ULONG preferred_lifetime = NL_INFINITE_LIFETIME;
  // Made now rather than present from the machine's start: the adapter's
  // connection profile appears only its delay later.
  bool made_now = false;
};

struct AdapterSpec {
  std::string friendly_name = "Ethernet";
  std::string description = "Realtek PCIe GbE Family Controller";
  ULONG if_type = IF_TYPE_ETHERNET_CSMACD;
  NET_IFINDEX index = 0;  // 0: the next free one; a taken one makes two share it
  std::string guid;       // "": a fresh one
  std::string physical_address = "00-1a-2b-3c-4d-5e";  // "": none
  IF_OPER_STATUS oper_status = IfOperStatusUp;
  ULONG64 link_speed = 1'000'000'000;
  // 0: Native 802.11 for IfType 71, 802.3 for Ethernet, unspecified else.
  NDIS_PHYSICAL_MEDIUM physical_medium = NdisPhysicalMediumUnspecified;
  bool hardware = true;
  bool hidden = false;  // listed only with GAA_FLAG_INCLUDE_ALL_INTERFACES
  bool ipv4 = true;
  bool ipv6 = true;
  BOOLEAN ipv4_forwarding = 0;
  bool ipv4_automatic_metric = true;
  ULONG ipv4_metric = 0;  // without the automatic metric
  std::vector<AddressSpec> addresses;
  // A default route (metric 0) through each: the adapter list shows their
  // next hops as the adapter's gateways.
  std::vector<std::string> gateways;
  std::vector<std::string> dns_servers;
  // The entry under the network adapter class key.
  bool class_entry = true;
  std::string component_id = "pci\\ven_10ec&dev_8168";
  std::string provider_name = "Realtek";
  std::string driver_version = "10.68.815.2023";
  // As the registry writes it: month-day-year.
  std::string driver_date = "8-15-2023";
  std::string service = "rt640x64";
  std::string pnp_instance_id = "PCI\\VEN_10EC&DEV_8168&SUBSYS_86771043&REV_15\\01000000684CE00000";
  // Unset: NCF_PHYSICAL (0x4) for hardware, NCF_VIRTUAL (0x1) else.
  std::optional<ULONG> characteristics;
};

// A Wi-Fi adapter (IfType 71) and its class entry, without addresses.
AdapterSpec WifiAdapterSpec();

struct AdapterIdentity {
  NET_IFINDEX index = 0;
  NET_LUID luid;
  std::string guid;          // lower case, no braces
  std::string adapter_name;  // "{GUID}" in capitals, as the adapter list gives it
};

AdapterIdentity AddAdapter(const AdapterSpec& traits);
// Joins the list after `adapter_list_calls` more GetAdaptersAddresses calls
// (1: between the next call and the one after it).
AdapterIdentity AddAdapterAfterCalls(const AdapterSpec& traits, int adapter_list_calls);
// The first adapter with the index, with its addresses and routes.
DWORD RemoveAdapter(NET_IFINDEX index);
DWORD SetAdapterOperStatus(NET_IFINDEX index, IF_OPER_STATUS status);
// As after a reinstall: same adapter and GUID, another interface index.
DWORD SetAdapterIndex(NET_IFINDEX index, NET_IFINDEX new_index);
DWORD AddAddress(NET_IFINDEX index, const AddressSpec& address);

struct RouteSpec {
  std::string destination;  // "0.0.0.0/0"
  std::string next_hop;     // "": on-link
  NET_IFINDEX index = 0;
  ULONG metric = 0;
  NL_ROUTE_PROTOCOL protocol = MIB_IPPROTO_NETMGMT;
};
DWORD AddRoute(const RouteSpec& route);
// Many in one change of the machine (the first failing one fails them all).
DWORD AddRoutes(const std::vector<RouteSpec>& routes);

// Change notification registrations this process has not cancelled.
int LiveChangeNotifications();

// How long detection keeps a new address Tentative (0: not at all). It
// applies to addresses still in detection too, so a test can hold one
// Tentative and then let it finish; one already Preferred stays so.
void SetDadDelay(std::chrono::milliseconds delay);

// A laptop: Wi-Fi (index 12, link 144 Mb/s) on 192.168.1.23/24 with the
// default route via 192.168.1.1, and Ethernet (index 7, 1 Gb/s) up on
// 10.0.0.5/24 without a gateway; and the loopback interface.
struct Laptop {
  AdapterIdentity wifi;
  AdapterIdentity ethernet;
};
Laptop MakeLaptop();

// The machine's network state as its file writes it, for a failing test's
// message.
std::string NetworkStateText();

}  // namespace vx::win::sim
