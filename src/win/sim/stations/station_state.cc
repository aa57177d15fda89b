/*
 * Reads and writes the list of stations as JSON, converting between the records in memory and
 * their text forms. Loading parses each entry strictly and throws on a bad value, while storing
 * writes the whole list again. Both directions share the link names and the format number, so a
 * change to the layout has to be made in both.
 */
#include "win/sim/stations/station_state.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "win/sim/core/state_file.h"
#include "win/sim/network/host_inet.h"
#include "win/sim/network/network_state.h"

namespace vx::win::sim {
namespace {

using nlohmann::json;

constexpr int kFormat = 1;

std::string DottedText(const std::array<std::uint8_t, 4>& a) {
  return std::to_string(a[0]) + "." + std::to_string(a[1]) + "." + std::to_string(a[2]) + "." +
         std::to_string(a[3]);
}

// Throws on a bad address, as the JSON library does on a missing key or a wrong type, so the load
// callback has one way to fail.
std::array<std::uint8_t, 4> Dotted(const json& text) {
  auto parsed = HostParseIpv4(text.get<std::string>());
  if (!parsed) throw std::invalid_argument("bad IPv4 address");
  return *parsed;
}

std::array<std::uint8_t, 6> Mac(const json& text) {
  auto bytes = ParsePhysicalAddress(text.get<std::string>());
  // The length is checked before the copy because the target holds exactly six bytes; a longer
  // address would run past its end.
  if (!bytes || bytes->size() != 6) throw std::invalid_argument("bad MAC");
  std::array<std::uint8_t, 6> out;
  std::copy(bytes->begin(), bytes->end(), out.begin());
  return out;
}

}  // namespace

// The name must match exactly, case included. The pointer goes into the vector, so adding or
// erasing stations can invalidate it.
StationRecord* StationsState::Find(std::string_view name) {
  for (StationRecord& s : stations) {
    if (s.name == name) return &s;
  }
  return nullptr;
}

// These names are what the state file holds, so changing one makes entries already stored under it
// fail to load.
std::string_view StationLinkName(StationLink link) {
  switch (link) {
    case StationLink::kHostedNetwork:
      return "hosted_network";
    case StationLink::kMobileHotspot:
      return "mobile_hotspot";
    case StationLink::kLan:
      return "lan";
  }
  return "";
}

// Compares against StationLinkName, so the two directions cannot disagree. A new link must also be
// added to this list, or it could be stored but not loaded.
std::optional<StationLink> ParseStationLink(std::string_view name) {
  for (StationLink l :
       {StationLink::kHostedNetwork, StationLink::kMobileHotspot, StationLink::kLan}) {
    if (StationLinkName(l) == name) return l;
  }
  return std::nullopt;
}

std::string LoadStations(const Machine& m, StationsState* state) {
  return LoadStateFile(
      MachineFile(m, kStationsFile), kFormat, state, [](const json& doc, StationsState& out) {
        for (const json& s : doc.at("stations")) {
          StationRecord r;
          r.name = s.at("name").get<std::string>();
          auto link = ParseStationLink(s.at("link").get<std::string>());
          if (!link) throw std::invalid_argument("bad link");
          r.link = *link;
          r.lan_adapter = s.at("lan_adapter").get<std::string>();
          r.mac = Mac(s.at("mac"));
          // The key is required even for a station without an address, which has null here;
          // leaving it out makes at() throw.
          if (const json& ip = s.at("ipv4"); !ip.is_null()) {
            r.ipv4 = StationIpv4{.address = Dotted(ip.at("address")),
                                 .prefix_length = ip.at("prefix_length").get<std::uint8_t>(),
                                 .gateway = Dotted(ip.at("gateway"))};
          }
          out.stations.push_back(std::move(r));
        }
      });
}

std::string StoreStations(const Machine& m, const StationsState& state) {
  json stations = json::array();
  for (const StationRecord& r : state.stations) {
    // Stays null for a station without an address, which is the form LoadStations expects.
    json ip = nullptr;
    if (r.ipv4) {
      ip = {{"address", DottedText(r.ipv4->address)},
            {"prefix_length", r.ipv4->prefix_length},
            {"gateway", DottedText(r.ipv4->gateway)}};
    }
    stations.push_back({{"name", r.name},
                        {"link", StationLinkName(r.link)},
                        {"lan_adapter", r.lan_adapter},
                        {"mac", PhysicalAddressText({r.mac.begin(), r.mac.end()})},
                        {"ipv4", ip}});
  }
  return WriteJsonFile(MachineFile(m, kStationsFile),
                       {{"format", kFormat}, {"stations", stations}});
}

}  // namespace vx::win::sim
