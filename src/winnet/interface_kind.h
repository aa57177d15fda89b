// The words for an interface's kind, shared by the underlay's evidence and
// the controller's probes.
#pragma once

#include <string_view>

namespace vx::winnet {

inline constexpr std::string_view kInterfaceKindEthernet = "ethernet";
inline constexpr std::string_view kInterfaceKindWifi = "wifi";
inline constexpr std::string_view kInterfaceKindOther = "other";
// What is reported when the kind is not known (the underlay's evidence
// also gives it to any other interface type).
inline constexpr std::string_view kInterfaceKindUnknown = "unknown";

}  // namespace vx::winnet
