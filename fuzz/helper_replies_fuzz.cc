// JSON that another process writes: the native helpers' one-line replies
// and a configuration's traffic replay tokens. The first byte picks the
// reader and whether the helper exited cleanly. Beyond "no crash": no
// exception leaves a reader, an over-long reply is never believed, and what
// a reader accepts, written again by the child's encoder, reads the same.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "engine/prepare/replay_tokens.h"
#include "fuzz_check.h"
#include "winnet/helpers/native_helper_names.h"
#include "winnet/helpers/native_helper_replies.h"

namespace {

using namespace vx::winnet;

// An empty reply counts as well, since the readers must answer both cases with the same error. A
// reply of exactly kMaxReplyBytes is still within the limit.
bool Oversized(std::string_view output) { return output.empty() || output.size() > kMaxReplyBytes; }

// The reader checks below share this order: size rule, stop on error, require a clean exit, then
// encode the result and read it again. The removed count is checked before the error, so its range
// holds for refused replies too.
void FuzzTunCleanup(std::string_view output, const vx::Error& wait) {
  TunCleanupRun run = ParseNativeTunCleanupResponse(output, wait);
  FUZZ_CHECK(run.removed >= 0 && run.removed <= 100);
  // The text must match even when wait is set, so the size rule takes precedence over the exit
  // error.
  if (Oversized(output)) FUZZ_CHECK(run.error.text() == "tun cleanup helper invalid response");
  if (run.error) return;
  // A reader that got a failed wait must have reported an error, whatever the output said.
  FUZZ_CHECK(!wait);
  TunCleanupRun again = ParseNativeTunCleanupResponse(
      EncodeReply(TunCleanupReply{.ok = true, .removed = run.removed}), {});
  FUZZ_CHECK(!again.error && again.removed == run.removed);
}

// The call that takes a fallback error is made only to show that it neither crashes nor throws,
// and its result is dropped.
void FuzzIcsInspect(std::string_view output, const vx::Error& wait) {
  vx::Result<bool> active = ParseNativeICSInspectResponse(output, wait);
  if (Oversized(output))
    FUZZ_CHECK(!active.ok() && active.error().text() == "ics helper invalid response");
  (void)NativeICSInspectErrorAfterTimeout(output, wait, vx::MakeError("fallback"));
  if (!active.ok()) return;
  FUZZ_CHECK(!wait);
  vx::Result<bool> again = ParseNativeICSInspectResponse(
      EncodeReply(IcsInspectReply{.ok = true, .active = *active}), {});
  // Success is separate from the value: a reply with active false is a good result and must come
  // back as false.
  FUZZ_CHECK(again.ok() && *again == *active);
}

void FuzzFirewall(std::string_view output, const vx::Error& wait) {
  FirewallRuleState state = ParseNativeFirewallResponse(output, wait);
  if (Oversized(output)) FUZZ_CHECK(state.error.text() == "firewall helper invalid response");
  // An exact rule that is not present is a contradiction, never reported.
  FUZZ_CHECK(!(state.exact && !state.present));
  if (state.error) return;
  FUZZ_CHECK(!wait);
  // Three combinations can get here: neither flag, present alone, or both.
  FirewallRuleState again = ParseNativeFirewallResponse(
      EncodeReply(FirewallReply{.ok = true, .present = state.present, .exact = state.exact}), {});
  FUZZ_CHECK(!again.error && again.present == state.present && again.exact == state.exact);
}

void FuzzLegacyIPv6(std::string_view output, const vx::Error& wait) {
  // The error is the whole result, as this reply carries no data. The round trip below therefore
  // encodes the same success reply each time.
  vx::Error err = ParseNativeLegacyIPv6Response(output, wait);
  if (Oversized(output)) FUZZ_CHECK(err.text() == "legacy IPv6 helper invalid response");
  if (err) return;
  FUZZ_CHECK(!wait);
  FUZZ_CHECK(!ParseNativeLegacyIPv6Response(EncodeReply(LegacyIPv6Reply{.ok = true}), {}));
}

void FuzzReplayTokens(std::string_view raw) {
  auto tokens = vx::engine::ParseTrafficReplayTokens(raw);
  if (!tokens.ok()) {
    FUZZ_CHECK(tokens.error().code() == "replay_tokens_invalid");
    return;
  }
  // The result wraps an optional, so success alone does not prove that there are tokens. An
  // accepted text must yield them.
  FUZZ_CHECK(tokens->has_value());
  // Exactly four entries, with each of the four names found below, leaves no room for another
  // version.
  FUZZ_CHECK((*tokens)->size() == 4);
  for (const char* version : {"1.9.1", "1.9.2", "1.9.3", "1.9.4"}) {
    auto it = (*tokens)->find(version);
    FUZZ_CHECK(it != (*tokens)->end());
    FUZZ_CHECK(vx::engine::ValidReplayToken(it->second));
    FUZZ_CHECK(it->second.size() == 46);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The first byte is consumed as the selector, so an empty input has nothing to run.
  if (size == 0) return 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The top bit chooses the exit state and the low seven bits choose the reader. For example, 0x82
  // gives a failed exit and 2 % 6 = 2, the firewall reader.
  const vx::Error wait = (data[0] & 0x80) != 0 ? vx::MakeError("exit code 3") : vx::Error();
  try {
    switch ((data[0] & 0x7f) % 6) {
      case 0:
        FuzzTunCleanup(text, wait);
        break;
      case 1:
        FuzzIcsInspect(text, wait);
        break;
      case 2:
        FuzzFirewall(text, wait);
        break;
      case 3:
        FuzzLegacyIPv6(text, wait);
        break;
      // This case and the next ignore wait, as their readers take only text.
      case 4:
        FuzzReplayTokens(text);
        break;
      case 5:
        // The rule runs one way: a valid token has 46 characters, but a text of 46 characters may
        // still be refused.
        FUZZ_CHECK(!vx::engine::ValidReplayToken(text) || text.size() == 46);
        break;
    }
  } catch (...) {
    __builtin_trap();
  }
  return 0;
}
