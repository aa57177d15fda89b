// The adapter side of the hotspot diagnostics: the coarse type, the bound
// and order, the configured match, and the wireless driver records.
#include <algorithm>
#include <array>
#include <charconv>

#include "base/text.h"
#include "base/unicode_lower.h"
#include "winnet/diagnostics/diagnostic_string.h"
#include "winnet/diagnostics/hotspot_diagnostics.h"

namespace vx::winnet {
namespace {

bool ContainsAny(std::string_view text, std::initializer_list<std::string_view> needles) {
  return std::any_of(needles.begin(), needles.end(),
                     [&](std::string_view n) { return text.find(n) != std::string_view::npos; });
}

// A lower rank sorts first and so survives the cut: tunnels, VPNs and wireless kinds, then
// unrecognised virtual adapters, then the rest, such as ethernet and loopback.
int AdapterRank(std::string_view type) {
  if (type == "tun" || type == "vpn" || type == "wifi_direct" || type == "hosted_network" ||
      type == "physical_wireless") {
    return 0;
  }
  return type == "virtual_other" ? 1 : 2;
}

constexpr std::size_t kMaxDrivers = 16;
constexpr std::size_t kMaxModelCodes = 8;

}  // namespace

// The first match wins, so the narrow kinds must be tested before the broad ones. "Wi-Fi Direct
// Virtual Adapter" also contains "wi-fi" and would be physical_wireless if that test came first; a
// "TAP-Windows Adapter" named "OpenVPN" is tun, not vpn. The needles must be in lower case, like
// the joined text.
std::string ClassifyDiagnosticAdapter(std::string_view friendly_name, std::string_view description,
                                      std::string_view physical_medium, bool hardware_interface) {
  std::string text = LowerText(std::string(friendly_name) + " " + std::string(description) + " " +
                               std::string(physical_medium));
  if (ContainsAny(text, {"hosted network"})) return "hosted_network";
  if (ContainsAny(text, {"wi-fi direct", "wifi direct"})) return "wifi_direct";
  if (ContainsAny(text, {"vudud", "wintun", "tap-windows"})) return "tun";
  if (ContainsAny(text, {"vpn", "wireguard", "tailscale", "zerotier", "anyconnect", "openvpn"})) {
    return "vpn";
  }
  if (ContainsAny(text, {"loopback"})) return "loopback";
  if (ContainsAny(text, {"802.11", "wireless", "wi-fi", "wifi", "wlan"})) {
    return "physical_wireless";
  }
  if (ContainsAny(text, {"802.3", "ethernet"})) return "ethernet";
  // With no known word in the text, only the hardware flag is left to decide.
  return hardware_interface ? "other" : "virtual_other";
}

// Rank goes before interface index, so a tun with index 20 precedes an ethernet adapter with index
// 3. Full ties keep their input order.
std::vector<AdapterProfile> BoundAndSortAdapters(std::vector<AdapterProfile> adapters) {
  std::stable_sort(adapters.begin(), adapters.end(),
                   [](const AdapterProfile& a, const AdapterProfile& b) {
                     int ra = AdapterRank(a.type), rb = AdapterRank(b.type);
                     if (ra != rb) return ra < rb;
                     return a.if_index < b.if_index;
                   });
  // Cut only after the sort, so that the lowest-ranked kinds are the ones lost.
  if (adapters.size() > kMaxDiagnosticAdapters) adapters.resize(kMaxDiagnosticAdapters);
  return adapters;
}

AdapterMatching MatchingFromAdapters(const std::vector<AdapterProfile>& adapters,
                                     std::string_view configured_match,
                                     std::int64_t appeared_after_ms) {
  AdapterMatching m{.configured_match = SanitizeDiagnosticString(configured_match, 40),
                    .appeared_after_ms = appeared_after_ms};
  // Taken from the full configured text, not the sanitised 40-byte copy, so a longer name still
  // has to match whole.
  std::string needle = LowerText(configured_match);
  for (const AdapterProfile& a : adapters) {
    // An empty needle would be found in every name, so it is made to match none.
    if (!needle.empty() &&
        LowerText(a.friendly_name + " " + a.description).find(needle) != std::string::npos) {
      ++m.strict_match_count;
      // A match that is not up still counts above but does not make the adapter selected.
      if (a.status == "up") m.selected = true;
    }
    if (a.type == "hosted_network" || a.type == "wifi_direct") ++m.candidate_count;
  }
  return m;
}

// Reduces a PCI or USB hardware ID to its bus and two codes: `usb\vid_0a1b&pid_2c3d&rev_01`
// becomes `USB:0A1B:2C3D`. Another bus, a missing backslash or a missing code gives none.
std::optional<std::string> HardwareModelCode(std::string_view hardware_id) {
  std::string id = ToUpperAscii(TrimSpace(hardware_id));
  std::size_t slash = id.find('\\');
  if (slash == std::string::npos) return std::nullopt;
  std::string bus = id.substr(0, slash);
  std::array<std::string_view, 2> prefixes;
  if (bus == "PCI") {
    prefixes = {"VEN_", "DEV_"};
  } else if (bus == "USB") {
    prefixes = {"VID_", "PID_"};
  } else {
    return std::nullopt;
  }
  std::string_view rest = std::string_view(id).substr(slash + 1);
  std::array<std::string, 2> found;
  for (std::size_t i = 0; i < prefixes.size(); ++i) {
    // Each prefix searches from the start, so the two codes may stand in either order.
    std::string_view pieces = rest;
    while (found[i].empty()) {
      std::size_t amp = pieces.find('&');
      std::string_view piece = pieces.substr(0, amp);
      if (piece.starts_with(prefixes[i]) && piece.size() == prefixes[i].size() + 4) {
        std::string_view code = piece.substr(prefixes[i].size());
        unsigned value = 0;
        auto [end, ec] = std::from_chars(code.data(), code.data() + code.size(), value, 16);
        // The whole piece must be hexadecimal: for "12G4" parsing stops after "12", the end does
        // not match, and the search goes on to the next piece.
        if (ec == std::errc() && end == code.data() + code.size()) found[i] = std::string(code);
      }
      // Must come before the step below: npos + 1 wraps to 0, which would remove nothing and
      // repeat the last piece forever.
      if (amp == std::string_view::npos) break;
      pieces.remove_prefix(amp + 1);
    }
    if (found[i].empty()) return std::nullopt;
  }
  return bus + ":" + found[0] + ":" + found[1];
}

BoundedDrivers FilterAndBoundWirelessDrivers(const std::vector<DiagnosticDriver>& drivers,
                                             const std::vector<AdapterProfile>& adapters) {
  std::vector<std::string> wireless;
  for (const AdapterProfile& a : adapters) {
    // Only lower-cased here, while driver descriptions are also sanitised, so the two compare
    // equal only if the adapter text arrives equally clean.
    if (a.type == "physical_wireless") wireless.push_back(LowerText(a.description));
  }
  BoundedDrivers out;
  for (const DiagnosticDriver& d : drivers) {
    std::string description = SanitizeDiagnosticString(d.description, 160);
    std::string lower = LowerText(description);
    // The word test also admits wireless drivers whose adapter is not in the list.
    bool counts = std::find(wireless.begin(), wireless.end(), lower) != wireless.end() ||
                  ContainsAny(lower, {"wireless", "wi-fi", "wifi", "wlan"});
    if (!counts) continue;
    // Counted before the cap is applied: 20 matching drivers give a count of 20 and 16 records.
    ++out.original_count;
    if (out.drivers.size() >= kMaxDrivers) continue;
    DriverProfile p{.provider = SanitizeDiagnosticString(d.provider, 80),
                    .version = SanitizeDiagnosticString(d.version, 40),
                    .description = description};
    for (const std::string& id : d.hardware_ids) {
      // Only IDs that gave a code use up the eight places; repeated codes are kept.
      if (p.hardware_model_codes.size() >= kMaxModelCodes) break;
      if (auto code = HardwareModelCode(id)) p.hardware_model_codes.push_back(*code);
    }
    out.drivers.push_back(std::move(p));
  }
  // Sorted after the cap, so the records kept are the first in input order, not the first by
  // description.
  std::stable_sort(
      out.drivers.begin(), out.drivers.end(),
      [](const DriverProfile& a, const DriverProfile& b) { return a.description < b.description; });
  return out;
}

}  // namespace vx::winnet
