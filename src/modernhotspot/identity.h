// How identities and pins are compared. Interface GUIDs of pins are keyed
// in one form (white space trimmed, lower case, braces kept); every other
// identity (profile, adapter) is compared without braces or case.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/ip_address.h"
#include "modernhotspot/records.h"

namespace vx::modernhotspot {

// Surrounding white space removed, lower case; braces are kept.
std::string CanonicalIdentity(std::string_view id);

// White space trimmed, then every leading and trailing '{' and '}' removed,
// then compared without regard to case. An empty identity equals only an
// empty one (or one of spaces and braces).
bool SameID(std::string_view a, std::string_view b);

// The address in `text` (surrounding white space removed), an IPv4-mapped
// IPv6 address unmapped; nothing when it does not parse.
std::optional<IpAddress> ParseUnmappedAddress(std::string_view text);

// Dotted decimal, or canonical compressed lower-case IPv6 with "%zone".
std::string AddressText(const IpAddress& address);

// "<ip>|<guid>|<luid>|<index>|<gateway>": the unmapped addresses in text
// form and the GUID in CanonicalIdentity form. Nothing when the IP or the
// gateway does not parse.
std::optional<std::string> PinKey(const RoutePin& pin);

// The two lists hold the same pins as multisets of keys: order does not
// matter, repeats must match in number; a pin without a key makes it false.
bool SamePinSet(const std::vector<RoutePin>& a, const std::vector<RoutePin>& b);

}  // namespace vx::modernhotspot
