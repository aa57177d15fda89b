// The native helpers' further arguments: written by the parent, checked by
// the child. Each is one whole argument with a case-sensitive prefix.
#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>

namespace vx::winnet {

// "--timeout-ms=" and the duration in whole milliseconds (truncated); a
// duration under one millisecond is written as 1. It serves all four
// helpers.
std::string NativeICSInspectTimeoutArgument(std::chrono::nanoseconds limit);

// The time limit of a "--timeout-ms=" argument: a base-10 integer with an
// optional sign, from 1 to 60000.
std::optional<std::chrono::milliseconds> ParseNativeICSInspectTimeoutArgument(
    std::string_view argument);

// The GUID of a "--tun-guid=" argument in normal form, when it is a valid
// network GUID.
std::optional<std::string> ParseNativeTunGUIDArgument(std::string_view argument);

// The fingerprint of a "--tun-authority=" argument, lower-cased: exactly
// 64 hexadecimal digits.
std::optional<std::string> ParseNativeTunAuthorityArgument(std::string_view argument);

// The action of an "--action=" argument: exactly "ensure", "remove" or
// "inspect".
std::optional<std::string> ParseNativeFirewallActionArgument(std::string_view argument);

}  // namespace vx::winnet
