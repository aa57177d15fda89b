// The product's own TUN adapter: a Wintun adapter named "vudud", alone or
// followed by one digit or by a number from 10 to 99. No other adapter is
// the product's.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace vx::winnet {

inline constexpr std::string_view kTunNameMarker = "vudud";

// Both trimmed and lower-cased; an empty marker never matches.
bool OwnedTunInterfaceNameMatches(std::string_view marker, std::string_view name);

// Some identity text passes the name rule and some (maybe another) names
// the Wintun driver. An adapter's identity texts are its friendly name and
// its description.
bool OwnedTunDeviceIdentityMatches(std::string_view marker,
                                   std::span<const std::string> identities);

// The identity match, for the very device the journal owns: both GUIDs
// valid and equal in normal form.
bool OwnedTunDeviceExactIdentityMatches(std::string_view marker, std::string_view owned_guid,
                                        std::span<const std::string> identities,
                                        std::string_view device_guid);

}  // namespace vx::winnet
