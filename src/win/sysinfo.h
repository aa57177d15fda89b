// The computer's names. Result shape: a value with its Windows error
// number; the two-call sizing of the buffer stays inside the facade.
#pragma once

#include <string>

#include "win/types.h"

namespace vx::win {

using COMPUTER_NAME_FORMAT = DWORD;
inline constexpr COMPUTER_NAME_FORMAT ComputerNameNetBIOS = 0;
inline constexpr COMPUTER_NAME_FORMAT ComputerNameDnsHostname = 1;
inline constexpr COMPUTER_NAME_FORMAT ComputerNameDnsDomain = 2;
inline constexpr COMPUTER_NAME_FORMAT ComputerNameDnsFullyQualified = 3;
inline constexpr COMPUTER_NAME_FORMAT ComputerNamePhysicalNetBIOS = 4;
inline constexpr COMPUTER_NAME_FORMAT ComputerNamePhysicalDnsHostname = 5;
inline constexpr COMPUTER_NAME_FORMAT ComputerNamePhysicalDnsDomain = 6;
inline constexpr COMPUTER_NAME_FORMAT ComputerNamePhysicalDnsFullyQualified = 7;

// The host name as the machine was named (a NetBIOS form: upper-case, at
// most 15 characters); the machine joins no domain, so the domain forms
// are empty and the fully qualified ones the host name.
// ERROR_INVALID_PARAMETER for another format.
WinResult<std::string> GetComputerNameExW(COMPUTER_NAME_FORMAT format);

}  // namespace vx::win
