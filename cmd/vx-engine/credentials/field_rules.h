// What each text of a credentials file must be. Lengths count UTF-8 bytes;
// a control character is one of U+0000 to U+001F and U+007F to U+009F.
#pragma once

#include <string_view>

#include "base/error.h"

namespace vx::cmd {

inline constexpr std::size_t kMachineIDMaxBytes = 256;
inline constexpr std::size_t kCredentialSSIDMaxBytes = 32;
inline constexpr std::size_t kCredentialPasswordMinBytes = 8;
inline constexpr std::size_t kCredentialPasswordMaxBytes = 63;

bool ContainsControl(std::string_view text);

// Non-empty, no white space at either end, no control character, at most
// 256 bytes: "credentials machineId is invalid".
Error ValidateMachineID(std::string_view text);
// The same with at most 32 bytes: "credentials ssid is invalid".
Error ValidateCredentialSSID(std::string_view text);
// 8 to 63 bytes and no control character; white space anywhere:
// "credentials password is invalid".
Error ValidateCredentialPassword(std::string_view text);

}  // namespace vx::cmd
