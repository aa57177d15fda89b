#include "winnet/tun/foreign_tun_types.h"

#include <array>
#include <cstddef>

namespace vx::winnet {
namespace {

// Each vocabulary once, in the order of its enumeration.
constexpr std::array<std::string_view, 4> kLevels = {"inactive", "present_non_interfering",
                                                     "confirmed_interfering", "unknown"};
constexpr std::array<std::string_view, 4> kDestinationKinds = {"dns", "ntp", "endpoint",
                                                               "control_plane"};
constexpr std::array<std::string_view, 13> kTakeoverKinds = {"default_ipv4",
                                                             "default_ipv6",
                                                             "half_default_ipv4_low",
                                                             "half_default_ipv4_high",
                                                             "half_default_ipv6_low",
                                                             "half_default_ipv6_high",
                                                             "subnet_overlap",
                                                             "dns",
                                                             "ntp",
                                                             "endpoint",
                                                             "control_plane",
                                                             "wfp_filter",
                                                             "nrpt_policy"};
constexpr std::array<std::string_view, 8> kCodes = {
    "foreign_tun_inactive",       "foreign_tun_present",         "foreign_tun_route_takeover",
    "foreign_tun_subnet_overlap", "foreign_tun_wfp_policy",      "foreign_tun_owner_unknown",
    "foreign_tun_stop_denied",    "foreign_tun_postcheck_failed"};

template <std::size_t N, class E>
std::string_view NameIn(const std::array<std::string_view, N>& names, E value) {
  auto i = static_cast<std::size_t>(value);
  return i < N ? names[i] : std::string_view();
}

}  // namespace

std::string_view ForeignTunLevelName(ForeignTunLevel level) { return NameIn(kLevels, level); }

std::string_view ForeignTunDestinationKindName(ForeignTunDestinationKind kind) {
  return NameIn(kDestinationKinds, kind);
}

std::string_view ForeignTunTakeoverKindName(ForeignTunTakeoverKind kind) {
  return NameIn(kTakeoverKinds, kind);
}

std::string_view ForeignTunCodeName(ForeignTunCode code) { return NameIn(kCodes, code); }

bool ValidForeignTunDestinationKind(ForeignTunDestinationKind kind) {
  return !ForeignTunDestinationKindName(kind).empty();
}

}  // namespace vx::winnet
