/*
 * Turns a time limit into a helper argument and checks the arguments a helper receives. Each
 * parser cuts its prefix off with ValueOf, tests the rest and returns the value in the one form
 * the child goes on to use. A mismatch in prefix or value gives nullopt, so the caller learns that
 * the argument was refused but not why.
 */
#include "winnet/helpers/native_helper_arguments.h"

#include <algorithm>
#include <limits>

#include "base/hex.h"
#include "base/strcat.h"
#include "base/text.h"
#include "winnet/helpers/native_helper_names.h"
#include "winnet/network_guid.h"

namespace vx::winnet {
namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// The value after `prefix`, when `argument` starts with it.
std::optional<std::string_view> ValueOf(std::string_view argument, std::string_view prefix) {
  if (!argument.starts_with(prefix)) return std::nullopt;
  return argument.substr(prefix.size());
}

// A base-10 integer with an optional sign and nothing else; nullopt when
// it is not one or does not fit.
std::optional<long long> ParseInteger(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text.front() == '+' || text.front() == '-')) {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  // A lone sign leaves nothing here, and all_of is true for empty text, so the empty test must
  // stay.
  if (text.empty() || !std::all_of(text.begin(), text.end(), IsDigit)) return std::nullopt;
  constexpr long long kMax = std::numeric_limits<long long>::max();
  long long value = 0;
  for (char c : text) {
    int digit = c - '0';
    // Tested before multiplying, since signed overflow is undefined. After 922337203685477580 a
    // last digit 7 just fits and an 8 is refused, with a minus sign too.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return negative ? -value : value;
}

}  // namespace

std::string NativeICSInspectTimeoutArgument(std::chrono::nanoseconds limit) {
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(limit).count();
  // The floor matters because the parser refuses 0. Nothing is capped here: a limit over 60000 ms
  // is written as it is and refused on reading.
  return StrCat(kTimeoutArgument, ms > 0 ? ms : 1);
}

std::optional<std::chrono::milliseconds> ParseNativeICSInspectTimeoutArgument(
    std::string_view argument) {
  auto value = ValueOf(argument, kTimeoutArgument);
  if (!value) return std::nullopt;
  auto ms = ParseInteger(*value);
  // "+5" gives 5 ms; "-5" parses as an integer and fails only here.
  if (!ms || *ms < kMinTimeoutMs || *ms > kMaxTimeoutMs) return std::nullopt;
  return std::chrono::milliseconds(*ms);
}

std::optional<std::string> ParseNativeTunGUIDArgument(std::string_view argument) {
  auto value = ValueOf(argument, kTunGUIDArgument);
  if (!value || !ValidNetworkGUID(*value)) return std::nullopt;
  return NormalizeNetworkGUID(*value);
}

std::optional<std::string> ParseNativeTunAuthorityArgument(std::string_view argument) {
  auto value = ValueOf(argument, kTunAuthorityArgument);
  if (!value) return std::nullopt;
  std::string fingerprint = ToLowerAscii(*value);
  if (!IsLowerHex(fingerprint, 64)) return std::nullopt;
  return fingerprint;
}

std::optional<std::string> ParseNativeFirewallActionArgument(std::string_view argument) {
  auto value = ValueOf(argument, kActionArgument);
  if (!value || (*value != kFirewallActionEnsure && *value != kFirewallActionRemove &&
                 *value != kFirewallActionInspect)) {
    return std::nullopt;
  }
  return std::string(*value);
}

}  // namespace vx::winnet
