// IP Helper: adapters, interface rows, unicast addresses, routes, the
// best route, the ARP cache, the UDP owner table and change notifications. Rows go in and out by
// pointer as Windows passes them; texts are UTF-8. Every function returns the Windows error number
// (0 on success).
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "win/guid.h"
#include "win/ip_types.h"
#include "win/types.h"

namespace vx::win {

// Interface types.
inline constexpr ULONG IF_TYPE_OTHER = 1;
inline constexpr ULONG IF_TYPE_ETHERNET_CSMACD = 6;
inline constexpr ULONG IF_TYPE_PPP = 23;
inline constexpr ULONG IF_TYPE_SOFTWARE_LOOPBACK = 24;
inline constexpr ULONG IF_TYPE_PROP_VIRTUAL = 53;
inline constexpr ULONG IF_TYPE_IEEE80211 = 71;
inline constexpr ULONG IF_TYPE_TUNNEL = 131;
inline constexpr ULONG IF_TYPE_WWANPP = 243;

enum IF_OPER_STATUS : ULONG {
  IfOperStatusUp = 1,
  IfOperStatusDown = 2,
  IfOperStatusTesting = 3,
  IfOperStatusUnknown = 4,
  IfOperStatusDormant = 5,
  IfOperStatusNotPresent = 6,
  IfOperStatusLowerLayerDown = 7,
};

enum NET_IF_MEDIA_CONNECT_STATE : ULONG {
  MediaConnectStateUnknown = 0,
  MediaConnectStateConnected = 1,
  MediaConnectStateDisconnected = 2,
};

enum NDIS_PHYSICAL_MEDIUM : ULONG {
  NdisPhysicalMediumUnspecified = 0,
  NdisPhysicalMediumWirelessLan = 1,
  NdisPhysicalMediumWirelessWan = 8,
  NdisPhysicalMediumNative802_11 = 9,
  NdisPhysicalMedium802_3 = 14,
};

enum NL_PREFIX_ORIGIN : ULONG {
  IpPrefixOriginOther = 0,
  IpPrefixOriginManual = 1,
  IpPrefixOriginWellKnown = 2,
  IpPrefixOriginDhcp = 3,
  IpPrefixOriginRouterAdvertisement = 4,
  IpPrefixOriginUnchanged = 16,
};

enum NL_SUFFIX_ORIGIN : ULONG {
  IpSuffixOriginOther = 0,
  IpSuffixOriginManual = 1,
  IpSuffixOriginWellKnown = 2,
  IpSuffixOriginDhcp = 3,
  IpSuffixOriginLinkLayerAddress = 4,
  IpSuffixOriginRandom = 5,
  IpSuffixOriginUnchanged = 16,
};

enum NL_DAD_STATE : ULONG {
  IpDadStateInvalid = 0,
  IpDadStateTentative = 1,
  IpDadStateDuplicate = 2,
  IpDadStateDeprecated = 3,
  IpDadStatePreferred = 4,
};

enum NL_ROUTE_PROTOCOL : ULONG {
  MIB_IPPROTO_OTHER = 1,
  MIB_IPPROTO_LOCAL = 2,
  MIB_IPPROTO_NETMGMT = 3,
  MIB_IPPROTO_ICMP = 4,
  MIB_IPPROTO_NT_AUTOSTATIC = 10002,
  MIB_IPPROTO_NT_STATIC = 10006,
  MIB_IPPROTO_NT_STATIC_NON_DOD = 10007,
};

enum NL_ROUTE_ORIGIN : ULONG {
  NlroManual = 0,
  NlroWellKnown = 1,
  NlroDHCP = 2,
  NlroRouterAdvertisement = 3,
  Nlro6to4 = 4,
};

inline constexpr ULONG NL_INFINITE_LIFETIME = 0xFFFFFFFF;

// ---- Adapters ----------------------------------------------------------

inline constexpr ULONG GAA_FLAG_SKIP_UNICAST = 0x0001;
inline constexpr ULONG GAA_FLAG_SKIP_ANYCAST = 0x0002;
inline constexpr ULONG GAA_FLAG_SKIP_MULTICAST = 0x0004;
inline constexpr ULONG GAA_FLAG_SKIP_DNS_SERVER = 0x0008;
inline constexpr ULONG GAA_FLAG_INCLUDE_PREFIX = 0x0010;
inline constexpr ULONG GAA_FLAG_SKIP_FRIENDLY_NAME = 0x0020;
inline constexpr ULONG GAA_FLAG_INCLUDE_GATEWAYS = 0x0080;
inline constexpr ULONG GAA_FLAG_INCLUDE_ALL_INTERFACES = 0x0100;

struct IP_ADAPTER_UNICAST_ADDRESS {
  SOCKET_ADDRESS Address;
  NL_PREFIX_ORIGIN PrefixOrigin = IpPrefixOriginOther;
  NL_SUFFIX_ORIGIN SuffixOrigin = IpSuffixOriginOther;
  NL_DAD_STATE DadState = IpDadStateInvalid;
  ULONG ValidLifetime = 0;
  ULONG PreferredLifetime = 0;
  ULONG LeaseLifetime = 0;
  std::uint8_t OnLinkPrefixLength = 0;
};

struct IP_ADAPTER_GATEWAY_ADDRESS {
  SOCKET_ADDRESS Address;
};

struct IP_ADAPTER_DNS_SERVER_ADDRESS {
  SOCKET_ADDRESS Address;
};

// One adapter of the list. The chains Windows links from FirstUnicastAddress
// and friends are vectors here, in Windows' order.
struct IP_ADAPTER_ADDRESSES {
  ULONG IfIndex = 0;        // 0 when IPv4 is not bound
  std::string AdapterName;  // the interface GUID in braces; may be empty
  std::vector<IP_ADAPTER_UNICAST_ADDRESS> UnicastAddresses;
  std::vector<IP_ADAPTER_DNS_SERVER_ADDRESS> DnsServerAddresses;
  std::string DnsSuffix;
  std::string Description;
  std::string FriendlyName;
  std::vector<std::uint8_t> PhysicalAddress;
  ULONG Mtu = 0;
  ULONG IfType = 0;
  IF_OPER_STATUS OperStatus = IfOperStatusDown;
  ULONG Ipv6IfIndex = 0;  // 0 when IPv6 is not bound
  ULONG64 TransmitLinkSpeed = 0;
  ULONG64 ReceiveLinkSpeed = 0;
  // GAA_FLAG_INCLUDE_GATEWAYS only: the next hops of the interface's
  // default routes.
  std::vector<IP_ADAPTER_GATEWAY_ADDRESS> GatewayAddresses;
  ULONG Ipv4Metric = 0;
  ULONG Ipv6Metric = 0;
  NET_LUID Luid;
  ULONG CompartmentId = 0;
};

// The two-call protocol: when `adapters` is null (no buffer) or
// `*size_pointer` is below what the list needs, ERROR_BUFFER_OVERFLOW with
// `*size_pointer` set to the bytes needed; the list may grow before the next
// call. ERROR_NO_DATA when no adapter has `family` bound; ERROR_INVALID_PARAMETER
// for a family other than AF_UNSPEC, AF_INET and AF_INET6.
ULONG GetAdaptersAddresses(ULONG family, ULONG flags, std::vector<IP_ADAPTER_ADDRESSES>* adapters,
                           ULONG* size_pointer);

// ---- Interfaces ----------------------------------------------------------

enum MIB_IF_ENTRY_LEVEL : ULONG {
  MibIfEntryNormal = 0,
  MibIfEntryNormalWithoutStatistics = 2,
};

struct MIB_IF_ROW2 {
  NET_LUID InterfaceLuid;
  NET_IFINDEX InterfaceIndex = 0;
  GUID InterfaceGuid;
  std::string Alias;
  std::string Description;
  std::vector<std::uint8_t> PhysicalAddress;
  std::vector<std::uint8_t> PermanentPhysicalAddress;
  ULONG Mtu = 0;
  ULONG Type = 0;
  NDIS_PHYSICAL_MEDIUM PhysicalMediumType = NdisPhysicalMediumUnspecified;
  BOOLEAN HardwareInterface = 0;  // of InterfaceAndOperStatusFlags
  IF_OPER_STATUS OperStatus = IfOperStatusDown;
  ULONG AdminStatus = 0;  // 1 up, 2 down
  NET_IF_MEDIA_CONNECT_STATE MediaConnectState = MediaConnectStateUnknown;
  ULONG64 TransmitLinkSpeed = 0;
  ULONG64 ReceiveLinkSpeed = 0;
};

// Looks the row up by `row->InterfaceLuid`, or by `row->InterfaceIndex` when
// the LUID is 0, and fills it. ERROR_FILE_NOT_FOUND for no such interface.
DWORD GetIfEntry2Ex(MIB_IF_ENTRY_LEVEL level, MIB_IF_ROW2* row);

// ERROR_FILE_NOT_FOUND for an index or LUID no interface has (the first
// interface with an index answers for it); ERROR_INVALID_PARAMETER for a
// LUID or GUID that names none in the GUID conversions.
WinResult<NET_LUID> ConvertInterfaceIndexToLuid(NET_IFINDEX index);
WinResult<NET_IFINDEX> ConvertInterfaceLuidToIndex(const NET_LUID& luid);
WinResult<GUID> ConvertInterfaceLuidToGuid(const NET_LUID& luid);
WinResult<NET_LUID> ConvertInterfaceGuidToLuid(const GUID& guid);

// One interface's IP settings for one family.
struct MIB_IPINTERFACE_ROW {
  ADDRESS_FAMILY Family = AF_UNSPEC;
  NET_LUID InterfaceLuid;
  NET_IFINDEX InterfaceIndex = 0;
  ULONG MaxReassemblySize = 0;
  ULONG64 InterfaceIdentifier = 0;
  ULONG MinRouterAdvertisementInterval = 0;
  ULONG MaxRouterAdvertisementInterval = 0;
  BOOLEAN AdvertisingEnabled = 0;
  BOOLEAN ForwardingEnabled = 0;
  BOOLEAN WeakHostSend = 0;
  BOOLEAN WeakHostReceive = 0;
  BOOLEAN UseAutomaticMetric = 0;
  BOOLEAN UseNeighborUnreachabilityDetection = 0;
  BOOLEAN ManagedAddressConfigurationSupported = 0;
  BOOLEAN OtherStatefulConfigurationSupported = 0;
  BOOLEAN AdvertiseDefaultRoute = 0;
  ULONG RouterDiscoveryBehavior = 0;
  ULONG DadTransmits = 0;
  ULONG BaseReachableTime = 0;
  ULONG RetransmitTime = 0;
  ULONG PathMtuDiscoveryTimeout = 0;
  ULONG LinkLocalAddressBehavior = 0;
  ULONG LinkLocalAddressTimeout = 0;
  std::array<ULONG, 16> ZoneIndices{};
  ULONG SitePrefixLength = 0;
  ULONG Metric = 0;  // the metric in force: the automatic one while UseAutomaticMetric
  ULONG NlMtu = 0;
  BOOLEAN Connected = 0;
  BOOLEAN SupportsWakeUpPatterns = 0;
  BOOLEAN SupportsNeighborDiscovery = 0;
  BOOLEAN SupportsRouterDiscovery = 0;
  ULONG ReachableTime = 0;
  std::uint8_t TransmitOffload = 0;
  std::uint8_t ReceiveOffload = 0;
  BOOLEAN DisableDefaultRoutes = 0;
};

// By `row->Family` and LUID (or index when the LUID is 0). ERROR_NOT_FOUND
// when the interface does not exist or has the family unbound.
DWORD GetIpInterfaceEntry(MIB_IPINTERFACE_ROW* row);
// Writes the settable fields. An IPv4 row must carry SitePrefixLength 0
// (ERROR_INVALID_PARAMETER otherwise, as Windows reads one back as 64). With
// UseAutomaticMetric the row's Metric is ignored and the machine computes
// the metric from the link speed.
DWORD SetIpInterfaceEntry(const MIB_IPINTERFACE_ROW& row);

// ---- Unicast addresses ---------------------------------------------------

struct MIB_UNICASTIPADDRESS_ROW {
  SOCKADDR_INET Address;
  NET_LUID InterfaceLuid;
  NET_IFINDEX InterfaceIndex = 0;
  NL_PREFIX_ORIGIN PrefixOrigin = IpPrefixOriginOther;
  NL_SUFFIX_ORIGIN SuffixOrigin = IpSuffixOriginOther;
  ULONG ValidLifetime = 0;
  ULONG PreferredLifetime = 0;
  std::uint8_t OnLinkPrefixLength = 0;
  BOOLEAN SkipAsSource = 0;
  NL_DAD_STATE DadState = IpDadStateInvalid;
  ULONG ScopeId = 0;
  std::int64_t CreationTimeStamp = 0;
};

// Windows' defaults: origins "unchanged", infinite lifetimes, prefix length
// 255 (to be set), everything else zero.
void InitializeUnicastIpAddressEntry(MIB_UNICASTIPADDRESS_ROW* row);
// The address starts Tentative and becomes Preferred once duplicate address
// detection is done. ERROR_NOT_FOUND for no such interface,
// ERROR_OBJECT_ALREADY_EXISTS when the interface has the address,
// ERROR_INVALID_PARAMETER for a bad family or prefix length. The address's
// on-link subnet and host routes come and go with it.
DWORD CreateUnicastIpAddressEntry(const MIB_UNICASTIPADDRESS_ROW& row);
// By interface and address; ERROR_NOT_FOUND when the interface lacks it.
DWORD DeleteUnicastIpAddressEntry(const MIB_UNICASTIPADDRESS_ROW& row);

// ---- Routes ----------------------------------------------------------------

struct MIB_IPFORWARD_ROW2 {
  NET_LUID InterfaceLuid;
  NET_IFINDEX InterfaceIndex = 0;
  IP_ADDRESS_PREFIX DestinationPrefix;
  SOCKADDR_INET NextHop;  // the unspecified address of its family: on-link
  std::uint8_t SitePrefixLength = 0;
  ULONG ValidLifetime = 0;
  ULONG PreferredLifetime = 0;
  ULONG Metric = 0;
  NL_ROUTE_PROTOCOL Protocol = MIB_IPPROTO_OTHER;
  BOOLEAN Loopback = 0;
  BOOLEAN AutoconfigureAddress = 0;
  BOOLEAN Publish = 0;
  BOOLEAN Immortal = 0;
  ULONG Age = 0;  // seconds since the route was made
  NL_ROUTE_ORIGIN Origin = NlroManual;
};

struct MIB_IPFORWARD_TABLE2 {
  std::vector<MIB_IPFORWARD_ROW2> Table;
};

// Windows' defaults: infinite lifetimes; Loopback, AutoconfigureAddress and
// Immortal set; everything else zero.
void InitializeIpForwardEntry(MIB_IPFORWARD_ROW2* row);
// A route is named by its interface, destination prefix and next hop.
// ERROR_OBJECT_ALREADY_EXISTS for a route that exists, ERROR_NOT_FOUND for
// no such interface, ERROR_INVALID_PARAMETER for mixed families, a prefix
// longer than the address or host bits set in the destination.
DWORD CreateIpForwardEntry2(const MIB_IPFORWARD_ROW2& row);
// ERROR_NOT_FOUND when no such route exists.
DWORD DeleteIpForwardEntry2(const MIB_IPFORWARD_ROW2& row);
// Fills `row` with the route its interface (LUID, or index when the LUID is
// 0), destination prefix and next hop name. ERROR_NOT_FOUND when no such
// route exists, ERROR_FILE_NOT_FOUND for no such interface.
DWORD GetIpForwardEntry2(MIB_IPFORWARD_ROW2* row);
// The routes of `family` (AF_UNSPEC: both), in table order. On success the
// table is there, possibly empty; on failure it is null.
WinResult<std::unique_ptr<MIB_IPFORWARD_TABLE2>> GetIpForwardTable2(ADDRESS_FAMILY family);

// The interface and route Windows would use for `destination`: the longest
// matching prefix on an interface that is up, then the lowest sum of route
// and interface metric. ERROR_NETWORK_UNREACHABLE when no route matches.
WinResult<DWORD> GetBestInterfaceEx(const SOCKADDR_INET& destination);

struct BEST_ROUTE2 {
  MIB_IPFORWARD_ROW2 BestRoute;
  SOCKADDR_INET BestSourceAddress;
};
// As GetBestInterfaceEx, limited to the interface named by `interface_luid`
// (when given) or `interface_index` (when not 0), and to interfaces holding
// `source_address` (when given and not unspecified).
WinResult<BEST_ROUTE2> GetBestRoute2(const NET_LUID* interface_luid, NET_IFINDEX interface_index,
                                     const SOCKADDR_INET* source_address,
                                     const SOCKADDR_INET& destination_address,
                                     ULONG address_sort_options);

// The IPv4 ARP cache as Windows lays out MIB_IPNETTABLE: a 32-bit entry
// count, then 24-byte rows (interface index, physical address length, 8
// physical address bytes, the IPv4 address in network order, type).
// `table` null or `*size` too small: ERROR_INSUFFICIENT_BUFFER with the
// size needed; no entries: ERROR_NO_DATA.
inline constexpr std::size_t kIpNetRowSize = 24;
DWORD GetIpNetTable(void* table, ULONG* size, bool order);

// An ARP request for `destination` from `source` (both IPv4, network byte
// order). 0 when it was answered: up to `*physical_length` bytes of the
// hardware address go to `physical`, and `*physical_length` becomes the
// address's length (0 for an answer without one). ERROR_BAD_NET_NAME when
// nothing answers; ERROR_INVALID_PARAMETER for a null or zero length.
DWORD SendARP(std::array<std::uint8_t, 4> destination, std::array<std::uint8_t, 4> source,
              std::uint8_t* physical, ULONG* physical_length);

// ---- UDP listeners ---------------------------------------------------------

enum UDP_TABLE_CLASS : ULONG {
  UDP_TABLE_BASIC = 0,
  UDP_TABLE_OWNER_PID = 1,
  UDP_TABLE_OWNER_MODULE = 2,
};

// The IPv4 UDP listeners with their owning processes, as Windows lays out
// MIB_UDPTABLE_OWNER_PID: a 32-bit row count, then 12-byte rows (local
// address in network order, local port in network order in the first two
// bytes of a 32-bit field, owning process id); integers little-endian.
// `table` null or `*size` too small: ERROR_INSUFFICIENT_BUFFER with the
// size needed, which may have grown by the next call. Rows come in no
// particular order unless `order`. Only AF_INET with UDP_TABLE_OWNER_PID
// is modelled: another table class or family gives ERROR_NOT_SUPPORTED, a
// null `size` or a non-zero `reserved` ERROR_INVALID_PARAMETER.
inline constexpr std::size_t kUdpRowOwnerPidSize = 12;
DWORD GetExtendedUdpTable(void* table, DWORD* size, bool order, ULONG family,
                          UDP_TABLE_CLASS table_class, ULONG reserved);

// ---- Change notifications --------------------------------------------------

enum MIB_NOTIFICATION_TYPE : ULONG {
  MibParameterNotification = 0,
  MibAddInstance = 1,
  MibDeleteInstance = 2,
  MibInitialNotification = 3,
};

// Called on a thread of the machine's own, once per changed row, for
// changes made by any process. The row names what changed (interface and,
// for a route, destination prefix and next hop) and is valid only during
// the call; it is null for MibInitialNotification. Calls of one
// registration never overlap.
using PIPFORWARD_CHANGE_CALLBACK = void (*)(void* caller_context, MIB_IPFORWARD_ROW2* row,
                                            MIB_NOTIFICATION_TYPE notification_type);
using PIPINTERFACE_CHANGE_CALLBACK = void (*)(void* caller_context, MIB_IPINTERFACE_ROW* row,
                                              MIB_NOTIFICATION_TYPE notification_type);

// Registers `callback` for the route (interface) changes of `family`
// (AF_UNSPEC: both) made from now on; with `initial_notification` it is
// also called once with MibInitialNotification. ERROR_INVALID_PARAMETER
// for another family, a null callback or a null `notification_handle`.
// The handle is freed by CancelMibChangeNotify2 alone.
DWORD NotifyRouteChange2(ADDRESS_FAMILY family, PIPFORWARD_CHANGE_CALLBACK callback,
                         void* caller_context, BOOLEAN initial_notification,
                         HANDLE* notification_handle);
DWORD NotifyIpInterfaceChange(ADDRESS_FAMILY family, PIPINTERFACE_CHANGE_CALLBACK callback,
                              void* caller_context, BOOLEAN initial_notification,
                              HANDLE* notification_handle);
// Ends a registration: once it returns, its callback is not running and
// never runs again (a call from inside that callback returns without
// waiting for itself). ERROR_INVALID_HANDLE for a handle that is not a
// live registration.
DWORD CancelMibChangeNotify2(HANDLE notification_handle);

}  // namespace vx::win
