// Stations of the machine's networks, kept in <machine>/stations.json
// (absent: none): the devices a test puts on the hosted network, on the
// Mobile Hotspot or on a LAN adapter, each with its MAC and, once it has
// one, its IPv4 configuration. They are not the machine's own: the
// machine sees them only as neighbours (ARP) and as the source of the
// flows it forwards. Callers hold the machine session.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win/sim/core/machine.h"

namespace vx::win::sim {

// Which network a station joined (stations_testing.h names them).
enum class StationLink {
  kHostedNetwork,  // the hosted network's virtual adapter
  kMobileHotspot,  // the Mobile Hotspot's virtual adapter, while it is on
  kLan,            // an adapter of the machine, named by its GUID
};

struct StationIpv4 {
  std::array<std::uint8_t, 4> address{};
  std::uint8_t prefix_length = 24;
  std::array<std::uint8_t, 4> gateway{};

  friend bool operator==(const StationIpv4&, const StationIpv4&) = default;
};

struct StationRecord {
  std::string name;
  StationLink link = StationLink::kHostedNetwork;
  std::string lan_adapter;  // kLan: the adapter's GUID, lower case, no braces
  std::array<std::uint8_t, 6> mac{};
  std::optional<StationIpv4> ipv4;

  friend bool operator==(const StationRecord&, const StationRecord&) = default;
};

struct StationsState {
  std::vector<StationRecord> stations;

  StationRecord* Find(std::string_view name);
};

inline constexpr std::string_view kStationsFile = "stations.json";
// "" or what went wrong.
std::string LoadStations(const Machine& m, StationsState* state);
std::string StoreStations(const Machine& m, const StationsState& state);

std::string_view StationLinkName(StationLink link);
std::optional<StationLink> ParseStationLink(std::string_view name);

}  // namespace vx::win::sim
