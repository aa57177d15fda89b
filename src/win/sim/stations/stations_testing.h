// Stations for tests: a headset (or any device) on the hosted network, on
// the Mobile Hotspot or on a LAN adapter of the machine VX_SIM_MACHINE
// names, and the flows it opens from its own address. The machine carries
// a flow only while its state would forward it (station_forwarding.h);
// a station with an address answers ARP on its link (GetIpNetTable lists
// it, SendARP hears it), and a station is a peer of the hotspot it joined
// while that hotspot runs (the hosted network's status, the Mobile
// Hotspot's clients). What went wrong goes to standard error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "win/types.h"
#include "win/winsock.h"

namespace vx::win::sim {

enum class StationLink;

struct StationSpec {
  std::string name = "headset";
  // "hosted_network", "mobile_hotspot" or "lan".
  std::string link = "hosted_network";
  std::string lan_adapter;  // "lan": the adapter's GUID
  std::string mac = "2c-26-17-0a-0b-0c";
};
// Replaces a station of the same name; it has no address yet.
bool AddStation(const StationSpec& spec);
bool RemoveStation(std::string_view name);

struct StationAddressSpec {
  std::string address;  // "192.168.137.100"
  std::uint8_t prefix_length = 24;
  std::string gateway;  // "192.168.137.1"
};
// The station's IPv4 configuration: a lease it took, what sharing or the
// Mobile Hotspot gives its clients, or what the user typed into it.
bool SetStationAddress(std::string_view name, const StationAddressSpec& address);
bool ClearStationAddress(std::string_view name);

// Why the machine would drop a flow of the station to `destination` now;
// "" when it would carry it.
std::string StationFlowDropped(std::string_view name, const std::string& destination);

struct StationFlow {
  // Connected to the flow's far end in the TUN session, the station's
  // address as its source; close it with closesocket.
  SOCKET socket = INVALID_SOCKET;
  std::string source;   // "192.168.137.100:50123"
  std::string dropped;  // why there is no socket
};
// Opens a TCP (IPPROTO_TCP) or UDP (IPPROTO_UDP) flow of the station to
// `destination`:`port`, as the machine carries it.
StationFlow OpenStationFlow(std::string_view name, int protocol, const std::string& destination,
                            std::uint16_t port);

}  // namespace vx::win::sim
