// The bypass router's closed set of failure codes. Every place that forms
// a code from a text goes through this table, so anything outside it reads
// "UNKNOWN", which is never a member.
#pragma once

#include <span>
#include <string_view>

namespace vx::winnet {

inline constexpr std::string_view kBypassInvalidIndices = "INVALID_INDICES";
inline constexpr std::string_view kBypassOwnershipJournal = "OWNERSHIP_JOURNAL";
inline constexpr std::string_view kBypassOwnershipStage = "OWNERSHIP_STAGE";
inline constexpr std::string_view kBypassOwnershipAdapter = "OWNERSHIP_ADAPTER";
inline constexpr std::string_view kBypassReadyTimeout = "READY_TIMEOUT";
inline constexpr std::string_view kBypassReadyIdentity = "READY_IDENTITY";
inline constexpr std::string_view kBypassBaselineInvalid = "BASELINE_INVALID";
inline constexpr std::string_view kBypassHsForwardCmd = "HS_FORWARD_CMD";
inline constexpr std::string_view kBypassHsForwardVerify = "HS_FORWARD_VERIFY";
inline constexpr std::string_view kBypassTunForwardCmd = "TUN_FORWARD_CMD";
inline constexpr std::string_view kBypassTunForwardVerify = "TUN_FORWARD_VERIFY";
inline constexpr std::string_view kBypassTunMetricCmd = "TUN_METRIC_CMD";
inline constexpr std::string_view kBypassTunMetricVerify = "TUN_METRIC_VERIFY";
inline constexpr std::string_view kBypassHsIPv6Cmd = "HS_IPV6_CMD";
inline constexpr std::string_view kBypassHsIPv6Verify = "HS_IPV6_VERIFY";
inline constexpr std::string_view kBypassHsIPv4ClearCmd = "HS_IPV4_CLEAR_CMD";
inline constexpr std::string_view kBypassHsIPv4ClearVerify = "HS_IPV4_CLEAR_VERIFY";
inline constexpr std::string_view kBypassHsIPv4AddCmd = "HS_IPV4_ADD_CMD";
inline constexpr std::string_view kBypassHsIPv4AddVerify = "HS_IPV4_ADD_VERIFY";
inline constexpr std::string_view kBypassHsIPv4DadDuplicate = "HS_IPV4_DAD_DUPLICATE";
inline constexpr std::string_view kBypassSetupExec = "BYPASS_SETUP_EXEC";
inline constexpr std::string_view kBypassDhcpFirewall = "DHCP_FIREWALL";

// What a text outside the set becomes.
inline constexpr std::string_view kBypassUnknownCode = "UNKNOWN";

// The 22 codes, in the order above.
std::span<const std::string_view> BypassFailureCodes();
bool IsBypassFailureCode(std::string_view code);

// The first word after "VXERR code=" in `text` when it is a member; else
// `fallback` when it is one; else "UNKNOWN".
std::string_view BypassFailureCode(std::string_view text, std::string_view fallback);

}  // namespace vx::winnet
