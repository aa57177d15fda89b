// The helpers' one-line JSON replies: written by the child, read strictly
// by the parent, which trusts nothing beyond the rules below.
//
// Reading any reply: 1 to 1024 bytes holding one JSON object with only the
// helper's keys, each of its exact type, and nothing after it but white
// space. Anything else is the helper's invalid-response error.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "winnet/firewall/firewall_rule_state.h"

namespace vx::winnet {

struct TunCleanupReply {
  bool ok = false;
  std::int64_t removed = 0;    // devices removed
  std::int64_t remaining = 0;  // owned devices still present
  std::string error_code;
  std::string phase;
};

struct IcsInspectReply {
  bool ok = false;
  bool active = false;  // some connection has sharing enabled
  std::string error_code;
  std::string phase;
};

struct FirewallReply {
  bool ok = false;
  bool present = false;
  bool exact = false;
  std::string error_code;
  std::string phase;
};

struct LegacyIPv6Reply {
  bool ok = false;
  std::string error_code;
  std::string phase;
};

// The reply as the child prints it: compact JSON with the keys in order,
// "error_code" and "phase" left out when empty, and a line feed.
std::string EncodeReply(const TunCleanupReply& reply);
std::string EncodeReply(const IcsInspectReply& reply);
std::string EncodeReply(const FirewallReply& reply);
std::string EncodeReply(const LegacyIPv6Reply& reply);

// The parent's readers take what the child wrote and the result of waiting
// for it: none for a clean exit with code 0, an error otherwise.

struct TunCleanupRun {
  int removed = 0;
  Error error;
};
TunCleanupRun ParseNativeTunCleanupResponse(std::string_view output, const Error& wait_result);

// Whether sharing is active.
Result<bool> ParseNativeICSInspectResponse(std::string_view output, const Error& wait_result);

FirewallRuleState ParseNativeFirewallResponse(std::string_view output, const Error& wait_result);

Error ParseNativeLegacyIPv6Response(std::string_view output, const Error& wait_result);

// After a time-out: the reply's error when it carries a sharing phase,
// else `fallback`.
Error NativeICSInspectErrorAfterTimeout(std::string_view output, const Error& wait_result,
                                        const Error& fallback);

}  // namespace vx::winnet
