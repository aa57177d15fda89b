/*
 * Keeps the table of bypass failure codes and maps free text onto it. Lookups go by exact,
 * case-sensitive comparison, and the results are views of static text, so they stay valid after
 * the caller's string is gone.
 */
#include "winnet/bypass/bypass_codes.h"

#include <algorithm>
#include <array>

#include "base/text.h"

namespace vx::winnet {
namespace {

// The size must match the number of entries: a spare slot would hold an empty view, and empty text
// would then pass as a member.
constexpr std::array<std::string_view, 22> kCodes = {
    kBypassInvalidIndices,   kBypassOwnershipJournal,   kBypassOwnershipStage,
    kBypassOwnershipAdapter, kBypassReadyTimeout,       kBypassReadyIdentity,
    kBypassBaselineInvalid,  kBypassHsForwardCmd,       kBypassHsForwardVerify,
    kBypassTunForwardCmd,    kBypassTunForwardVerify,   kBypassTunMetricCmd,
    kBypassTunMetricVerify,  kBypassHsIPv6Cmd,          kBypassHsIPv6Verify,
    kBypassHsIPv4ClearCmd,   kBypassHsIPv4ClearVerify,  kBypassHsIPv4AddCmd,
    kBypassHsIPv4AddVerify,  kBypassHsIPv4DadDuplicate, kBypassSetupExec,
    kBypassDhcpFirewall,
};

constexpr std::string_view kCodeMarker = "VXERR code=";

// The first run of non-space characters, after any leading white space.
std::string_view FirstWord(std::string_view s) {
  s = TrimSpace(s);
  size_t end = 0;
  while (end < s.size()) {
    // Steps by whole rune, so a multi-byte space also ends the word and no character is cut in
    // half.
    DecodedRune r = DecodeRune(s.substr(end));
    if (IsSpace(r.rune)) break;
    end += r.size;
  }
  return s.substr(0, end);
}

}  // namespace

std::span<const std::string_view> BypassFailureCodes() { return kCodes; }

bool IsBypassFailureCode(std::string_view code) {
  return std::find(kCodes.begin(), kCodes.end(), code) != kCodes.end();
}

std::string_view BypassFailureCode(std::string_view text, std::string_view fallback) {
  if (auto at = text.find(kCodeMarker); at != std::string_view::npos) {
    // Only the first marker counts. "VXERR code=READY_TIMEOUT x" gives READY_TIMEOUT, while "VXERR
    // code=READY_TIMEOUT, x" yields the word with its comma, which is no member, and goes on to
    // the fallback.
    std::string_view word = FirstWord(text.substr(at + kCodeMarker.size()));
    // Hand back the table's own view, never one into the caller's text.
    if (auto it = std::find(kCodes.begin(), kCodes.end(), word); it != kCodes.end()) return *it;
  }
  if (auto it = std::find(kCodes.begin(), kCodes.end(), fallback); it != kCodes.end()) return *it;
  return kBypassUnknownCode;
}

}  // namespace vx::winnet
