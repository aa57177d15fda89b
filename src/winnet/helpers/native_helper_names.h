// The native helper contract's fixed words: the helper arguments, the
// argument forms, the reply codes, the exit codes and the bounds.
//
// Fragile Windows work runs in a short-lived child of the engine program
// itself, started again with one of the helper arguments: it does one
// operation, prints one JSON line and exits with a code.
#pragma once

#include <chrono>
#include <cstddef>
#include <string_view>

namespace vx::winnet {

// The first argument after the program path, exactly.
inline constexpr std::string_view kTunCleanupHelper = "--vx-native-helper=tun-cleanup-v2";
inline constexpr std::string_view kIcsInspectHelper = "--vx-native-helper=ics-inspect-v1";
inline constexpr std::string_view kFirewallHelper = "--vx-native-helper=firewall-v1";
inline constexpr std::string_view kLegacyIPv6Helper = "--vx-native-helper=legacy-ipv6-restore-v1";

// Each further argument is one of these prefixes and its value.
inline constexpr std::string_view kTimeoutArgument = "--timeout-ms=";
inline constexpr std::string_view kTunGUIDArgument = "--tun-guid=";
inline constexpr std::string_view kTunAuthorityArgument = "--tun-authority=";
inline constexpr std::string_view kActionArgument = "--action=";

inline constexpr std::string_view kFirewallActionEnsure = "ensure";
inline constexpr std::string_view kFirewallActionRemove = "remove";
inline constexpr std::string_view kFirewallActionInspect = "inspect";

// A helper's own time limit when its command line names none; a parent
// never passes more.
inline constexpr std::chrono::milliseconds kTunCleanupDefaultLimit{8000};
inline constexpr std::chrono::milliseconds kIcsInspectDefaultLimit{3000};
inline constexpr std::chrono::milliseconds kFirewallDefaultLimit{4000};
inline constexpr std::chrono::milliseconds kLegacyIPv6DefaultLimit{4000};
// The time-limit argument's range, in milliseconds.
inline constexpr long kMinTimeoutMs = 1;
inline constexpr long kMaxTimeoutMs = 60000;

// "error_code" of a reply.
inline constexpr std::string_view kInvalidRequestCode = "invalid_request";
inline constexpr std::string_view kCleanupFailedCode = "cleanup_failed";
inline constexpr std::string_view kProbeFailedCode = "probe_failed";
inline constexpr std::string_view kRestoreFailedCode = "restore_failed";

// Exit codes of a helper.
inline constexpr int kHelperExitDone = 0;
inline constexpr int kHelperExitInvalidRequest = 2;
inline constexpr int kHelperExitFailed = 3;
inline constexpr int kHelperExitTimedOut = 4;

// A reply is one JSON line of at most this many bytes; a parent reads one
// byte more than that and no further.
inline constexpr std::size_t kMaxReplyBytes = 1024;

}  // namespace vx::winnet
