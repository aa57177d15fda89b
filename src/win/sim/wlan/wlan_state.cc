/*
 * Translates the WLAN state to JSON and back. Loading and storing run through paired helpers, each
 * reading what its partner writes, so a new field has to go into both. Fields are required on
 * loading except an interface's PHY list and raw radio bytes, whose absence has a meaning of its
 * own. Content that does not parse makes the reading callback throw from inside LoadStateFile.
 */
#include "win/sim/wlan/wlan_state.h"

#include <nlohmann/json.hpp>
#include <stdexcept>

#include "win/sim/core/guid_text.h"
#include "win/sim/core/state_file.h"

namespace vx::win::sim {
namespace {

using nlohmann::json;

constexpr int kFormat = 1;

// Raw bytes (SSIDs, keys, MACs) as hex, so that any byte survives JSON.
std::string HexOf(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // Read as unsigned char, because a negative char would index before the digits. 0xA5 gives "a5".
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0xF]);
  }
  return out;
}

std::string BytesOf(const std::string& hex) {
  // Takes lower-case digits only, as HexOf writes them; "A5" in a hand-written file throws.
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    throw std::invalid_argument("not hex");
  };
  // Checked before the loop, which reads two characters at a time and would otherwise run past the
  // last one.
  if (hex.size() % 2 != 0) throw std::invalid_argument("odd hex");
  std::string out;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    // For "a5" this is 10 << 4 | 5, which is 0xA5.
    out.push_back(static_cast<char>(nibble(hex[i]) << 4 | nibble(hex[i + 1])));
  }
  return out;
}

json HostedJson(const HostedNetworkState& h) {
  json peers = json::array();
  for (const HostedPeerState& p : h.peers) {
    // The MAC is passed with its length, since it has no terminator and may contain zero bytes.
    peers.push_back({{"mac", HexOf({reinterpret_cast<const char*>(p.mac.data()), p.mac.size()})},
                     {"auth_state", p.auth_state}});
  }
  return {
      {"supported", h.supported},     {"state", h.state},           {"peers", peers},
      {"initialized", h.initialized}, {"ssid", HexOf(h.ssid)},      {"max_peers", h.max_peers},
      {"key", HexOf(h.key)},          {"passphrase", h.passphrase}, {"persistent", h.persistent},
      {"enabled", h.enabled}};
}

HostedNetworkState HostedFrom(const json& j) {
  HostedNetworkState h{.supported = j.at("supported").get<bool>(),
                       .state = j.at("state").get<DWORD>(),
                       .peers = {},
                       .initialized = j.at("initialized").get<bool>(),
                       .ssid = BytesOf(j.at("ssid").get<std::string>()),
                       .max_peers = j.at("max_peers").get<DWORD>(),
                       .key = BytesOf(j.at("key").get<std::string>()),
                       .passphrase = j.at("passphrase").get<bool>(),
                       .persistent = j.at("persistent").get<bool>(),
                       .enabled = j.at("enabled").get<bool>()};
  for (const json& p : j.at("peers")) {
    std::string mac = BytesOf(p.at("mac").get<std::string>());
    // Checked before the six bytes are copied by index; a shorter MAC would be read past its end.
    if (mac.size() != 6) throw std::invalid_argument("MAC of other than 6 bytes");
    HostedPeerState peer{.auth_state = p.at("auth_state").get<DWORD>()};
    for (std::size_t i = 0; i < 6; ++i) peer.mac[i] = static_cast<std::uint8_t>(mac[i]);
    h.peers.push_back(peer);
  }
  return h;
}

json PhysJson(const std::vector<PhyRadioState>& phys) {
  json out = json::array();
  // Each PHY becomes a two-number array, software first; PhysFrom reads by position, so the order
  // matters.
  for (const PhyRadioState& p : phys) out.push_back({p.software, p.hardware});
  return out;
}

std::vector<PhyRadioState> PhysFrom(const json& interface) {
  // A missing list means one PHY with its radio on, the same as a fresh WlanInterfaceState. An
  // empty list is different: it means no PHY at all.
  if (!interface.contains("phys")) return {PhyRadioState{}};
  std::vector<PhyRadioState> out;
  for (const json& p : interface.at("phys")) {
    out.push_back({.software = p.at(0).get<DWORD>(), .hardware = p.at(1).get<DWORD>()});
  }
  return out;
}

}  // namespace

bool WlanInterfaceState::RadioOn() const {
  // Raw bytes replace the PHYs in the query, so the PHYs say nothing reliable about the radio
  // then. Without PHYs the loop would find nothing off and answer true, hence the test for empty.
  if (radio_bytes || phys.empty()) return false;
  for (const PhyRadioState& p : phys) {
    if (p.software != dot11_radio_state_on || p.hardware != dot11_radio_state_on) return false;
  }
  return true;
}

std::string LoadWlan(const Machine& m, WlanState* state) {
  return LoadStateFile(MachineFile(m, kWlanFile), kFormat, state,
                       [](const json& doc, WlanState& out) {
                         for (const json& i : doc.at("interfaces")) {
                           // The reference stays good through the loop body, as nothing else is
                           // appended to interfaces before the next round.
                           WlanInterfaceState& w = out.interfaces.emplace_back();
                           w.guid = GuidFromJson(i.at("guid"));
                           w.description = i.at("description").get<std::string>();
                           w.state = i.at("state").get<DWORD>();
                           w.phys = PhysFrom(i);
                           if (i.contains("radio_bytes"))
                             w.radio_bytes = BytesOf(i.at("radio_bytes").get<std::string>());
                         }
                         out.hosted = HostedFrom(doc.at("hosted"));
                         // The order in the file is kept, because ClientCall takes the first
                         // outcome that matches.
                         for (const json& o : doc.at("outcomes")) {
                           out.outcomes.push_back({.function = o.at("function").get<std::string>(),
                                                   .code = o.at("code").get<DWORD>(),
                                                   .reason = o.at("reason").get<DWORD>(),
                                                   .count = o.at("count").get<int>()});
                         }
                         for (const auto& [name, n] : doc.at("calls").items())
                           out.calls[name] = n.get<int>();
                       });
}

std::string StoreWlan(const Machine& m, const WlanState& state) {
  // Given their kinds up front, so that empty ones are written as [] and {}; a plain json value
  // would be null.
  json interfaces = json::array(), outcomes = json::array(), calls = json::object();
  for (const WlanInterfaceState& i : state.interfaces) {
    json entry = {{"guid", GuidText(i.guid)},
                  {"description", i.description},
                  {"state", i.state},
                  {"phys", PhysJson(i.phys)}};
    // Left out when unset, so that loading gives no value again. Set but empty is written as ""
    // and stays set.
    if (i.radio_bytes) entry["radio_bytes"] = HexOf(*i.radio_bytes);
    interfaces.push_back(entry);
  }
  for (const WlanCallOutcome& o : state.outcomes) {
    outcomes.push_back(
        {{"function", o.function}, {"code", o.code}, {"reason", o.reason}, {"count", o.count}});
  }
  for (const auto& [name, n] : state.calls) calls[name] = n;
  return WriteJsonFile(MachineFile(m, kWlanFile), {{"format", kFormat},
                                                   {"interfaces", interfaces},
                                                   {"hosted", HostedJson(state.hosted)},
                                                   {"outcomes", outcomes},
                                                   {"calls", calls}});
}

}  // namespace vx::win::sim
