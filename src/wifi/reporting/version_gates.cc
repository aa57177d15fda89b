/*
 * Decides whether a feature is on for a given program version by looking its gate up in one
 * constant table. A row with a release list matches the version text exactly; a row without one
 * compares three numbers through VersionAtLeast. A gate without a row, or a version that does not
 * parse, counts as closed.
 */
#include "wifi/reporting/version_gates.h"

#include <array>
#include <charconv>
#include <span>

namespace vx::wifi {
namespace {

struct MinimumVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;
};

struct GateRow {
  VersionGate gate;
  // Exactly one of the two is used: a minimum, or the releases listed.
  MinimumVersion minimum;
  // An empty span is what selects the minimum, so a row with neither set would open for every
  // well-formed version from 0.0.0 up.
  std::span<const std::string_view> releases;
};

// 1.9.5 shipped without the diagnostics.
constexpr std::string_view kDiagnosticsReleases[] = {
    "1.9.2", "1.9.3", "1.9.4", "1.9.6", "1.9.7", "1.9.8", "1.9.9", "1.9.10", "1.9.11", "1.9.12"};
constexpr std::string_view kGatewayDetailReleases[] = {"1.9.9", "1.9.10", "1.9.11", "1.9.12"};

// The two kinds age differently: "1.10.0" opens the minimum rows, but stays closed for the list
// rows until it is added to their lists.
constexpr GateRow kGates[] = {
    {VersionGate::kOfflineRecoveryEvents, {1, 9, 8}, {}},
    {VersionGate::kRouteSnapshots, {1, 9, 8}, {}},
    {VersionGate::kStaleTunPrehealEvent, {1, 9, 8}, {}},
    {VersionGate::kQuotaRecoveryFromFailures, {1, 9, 8}, {}},
    {VersionGate::kForeignTunPreflight, {1, 9, 9}, {}},
    {VersionGate::kStaleTunPrehealForeignTun, {1, 9, 9}, {}},
    {VersionGate::kWindowsDiagnostics, {}, kDiagnosticsReleases},
    {VersionGate::kGatewayFailureDetail, {}, kGatewayDetailReleases},
};

// The whole part must be consumed, so "9-beta" fails, as do an empty part and a number too large
// for int.
bool ParsePart(std::string_view text, int& out) {
  if (text.empty()) return false;
  const char* end = text.data() + text.size();
  auto [ptr, ec] = std::from_chars(text.data(), end, out);
  return ec == std::errc() && ptr == end && out >= 0;
}

}  // namespace

bool VersionAtLeast(std::string_view version, int major, int minor, int patch) {
  std::array<int, 3> parts{};
  size_t n = 0;
  size_t start = 0;
  while (true) {
    const size_t dot = version.find('.', start);
    const std::string_view part =
        version.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start);
    if (n == parts.size() || !ParsePart(part, parts[n])) return false;
    ++n;
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  if (n != parts.size()) return false;
  const std::array<int, 3> want{major, minor, patch};
  for (size_t i = 0; i < parts.size(); ++i) {
    // The first differing part decides, as a number and not as text: 1.9.10 is newer than 1.9.9
    // because 10 > 9.
    if (parts[i] != want[i]) return parts[i] > want[i];
  }
  return true;
}

bool VersionGateOpen(VersionGate gate, std::string_view version) {
  for (const GateRow& row : kGates) {
    if (row.gate != gate) continue;
    if (row.releases.empty()) {
      return VersionAtLeast(version, row.minimum.major, row.minimum.minor, row.minimum.patch);
    }
    for (std::string_view release : row.releases) {
      if (release == version) return true;
    }
    return false;
  }
  return false;
}

bool SupportsWindowsDiagnostics(std::string_view version) {
  return VersionGateOpen(VersionGate::kWindowsDiagnostics, version);
}

bool GatewayFailureDetailEnabled(std::string_view version) {
  return VersionGateOpen(VersionGate::kGatewayFailureDetail, version);
}

}  // namespace vx::wifi
