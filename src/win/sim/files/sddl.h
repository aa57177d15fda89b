// SDDL text in both directions, in Windows' own spelling. Pure: no machine
// state, so any family (files today, registry keys and services next) can
// use it.
#pragma once

#include <string>
#include <string_view>

#include "win/security.h"

namespace vx::win::sim {

// Not in security.h: no caller sets it, but "AR" must survive a round trip.
inline constexpr std::uint16_t SE_DACL_AUTO_INHERIT_REQ = 0x0100;
inline constexpr std::uint16_t SE_DACL_DEFAULTED = 0x0008;

// Every part a descriptor has here (audit lists are not modelled).
inline constexpr SECURITY_INFORMATION kAllParts =
    OWNER_SECURITY_INFORMATION | GROUP_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION;

// ERROR_INVALID_PARAMETER for bad structure, ERROR_INVALID_SID for a bad
// SID, ERROR_INVALID_ACL for a bad entry. SACLs ("S:") are not modelled and
// are refused.
WinResult<SecurityDescriptor> ParseSddl(std::string_view text);
// The parts named by `info` that the descriptor has: "O:", "G:", "D:".
std::string FormatSddl(const SecurityDescriptor& sd, SECURITY_INFORMATION info);

// A two-letter alias ("BA") or a literal ("S-1-5-32-544"), canonicalised.
WinResult<Sid> ParseSid(std::string_view text);
// The alias when there is one, else the literal.
std::string FormatSid(const Sid& sid);
std::string FormatAccessMask(DWORD mask);

}  // namespace vx::win::sim
