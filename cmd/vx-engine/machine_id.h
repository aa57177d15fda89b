// The machine identifier app mode uses when the command line names none:
// "wifi-" and the machine's GUID, else its host name.
#pragma once

#include <string>
#include <string_view>

namespace vx::cmd {

inline constexpr std::string_view kMachineIDPrefix = "wifi-";

// "wifi-" + `guid` when it is non-empty, else "wifi-" + `host` (which may
// be empty too).
std::string DeriveMachineID(std::string_view guid, std::string_view host);
// The same with the machine's own values.
std::string DeriveMachineID();

// The value "MachineGuid" of the machine's Cryptography key (under
// SOFTWARE\Microsoft), trimmed; empty on any failure (a missing key or
// value, another type, a denied read).
std::string MachineGUIDPlatform();
// The DNS host name; empty when the query fails.
std::string HostNamePlatform();

}  // namespace vx::cmd
