/*
 * Turns helper replies into JSON lines on the child's side and back into typed results on the
 * parent's side. The encoders all finish in Line, and the decoders all go through DecodeReply,
 * which either yields a whole reply or none. The Parse functions then weigh the decoded fields
 * against wait_result, so a claimed success counts only after a clean exit. Error texts are fixed,
 * and a phase from the child enters one only after it is found in that helper's own phase list.
 */
#include "winnet/helpers/native_helper_replies.h"

#include <initializer_list>
#include <optional>

#include "base/json.h"
#include "base/strcat.h"
#include "winnet/helpers/native_helper_names.h"
#include "winnet/helpers/native_helper_phases.h"

namespace vx::winnet {
namespace {

// Highest count accepted for removed or remaining devices, inclusive. It also keeps the later
// narrowing from 64 bits to int free of overflow.
constexpr std::int64_t kMaxReplyCount = 100;

// Steps shared by every reader: size, one object, declared keys, exact
// types, nothing trailing. `read` takes the fields from the reader.
template <class Read>
bool DecodeReply(std::string_view output, std::initializer_list<std::string_view> declared,
                 const Read& read) {
  // The watching task collects up to kMaxReplyBytes + 1 bytes, so an overlong reply arrives here
  // as 1025 bytes and is refused, not parsed as if it had been cut at the limit.
  if (output.empty() || output.size() > kMaxReplyBytes) return false;
  auto doc = ParseJson(output);
  if (!doc.ok()) return false;
  JsonObjectReader r(*doc, declared);
  read(r);
  // The field reads report nothing on their own, so this one check after `read` is what catches a
  // bad field. By then the caller's struct may be partly filled, which is why the decoders drop it
  // on false.
  return r.ok();
}

// Both fields are optional because Line leaves them out when they are empty.
void ReadTail(JsonObjectReader& r, std::string* error_code, std::string* phase) {
  r.OptionalString("error_code", error_code);
  r.OptionalString("phase", phase);
}

// Adds to the caller's object, so the tail follows the helper's own keys. A LegacyIPv6Reply with
// ok true and empty strings becomes {"ok":true} and a line feed.
template <class J>
std::string Line(J& j, const std::string& error_code, const std::string& phase) {
  if (!error_code.empty()) j["error_code"] = error_code;
  if (!phase.empty()) j["phase"] = phase;
  return DumpJson(j) + "\n";
}

// The declared keys, the reads and the matching EncodeReply must agree. A field added only to the
// encoder makes the parent refuse the whole reply as undeclared.
std::optional<TunCleanupReply> DecodeTunCleanupReply(std::string_view output) {
  TunCleanupReply reply;
  bool ok = DecodeReply(output, {"ok", "removed", "remaining", "error_code", "phase"},
                        [&](JsonObjectReader& r) {
                          r.OptionalBool("ok", &reply.ok);
                          r.OptionalInt("removed", &reply.removed);
                          r.OptionalInt("remaining", &reply.remaining);
                          ReadTail(r, &reply.error_code, &reply.phase);
                        });
  return ok ? std::optional(reply) : std::nullopt;
}

std::optional<IcsInspectReply> DecodeIcsInspectReply(std::string_view output) {
  IcsInspectReply reply;
  bool ok = DecodeReply(output, {"ok", "active", "error_code", "phase"}, [&](JsonObjectReader& r) {
    r.OptionalBool("ok", &reply.ok);
    r.OptionalBool("active", &reply.active);
    ReadTail(r, &reply.error_code, &reply.phase);
  });
  return ok ? std::optional(reply) : std::nullopt;
}

// Accepts any mix of present and exact; ParseNativeFirewallResponse refuses the contradictory one.
std::optional<FirewallReply> DecodeFirewallReply(std::string_view output) {
  FirewallReply reply;
  bool ok = DecodeReply(output, {"ok", "present", "exact", "error_code", "phase"},
                        [&](JsonObjectReader& r) {
                          r.OptionalBool("ok", &reply.ok);
                          r.OptionalBool("present", &reply.present);
                          r.OptionalBool("exact", &reply.exact);
                          ReadTail(r, &reply.error_code, &reply.phase);
                        });
  return ok ? std::optional(reply) : std::nullopt;
}

std::optional<LegacyIPv6Reply> DecodeLegacyIPv6Reply(std::string_view output) {
  LegacyIPv6Reply reply;
  bool ok = DecodeReply(output, {"ok", "error_code", "phase"}, [&](JsonObjectReader& r) {
    r.OptionalBool("ok", &reply.ok);
    ReadTail(r, &reply.error_code, &reply.phase);
  });
  return ok ? std::optional(reply) : std::nullopt;
}

// True when a reply carries failure details, which contradicts a reply that says ok.
bool HasTail(const std::string& error_code, const std::string& phase) {
  return !error_code.empty() || !phase.empty();
}

Error IcsFailed() { return MakeError("ics helper failed: code=probe_failed"); }
Error FirewallFailed() { return MakeError("firewall helper failed: code=probe_failed"); }

}  // namespace

std::string EncodeReply(const TunCleanupReply& reply) {
  // ordered_json keeps insertion order, where plain nlohmann::json would sort the keys, so the
  // order of these assignments is the order in the output.
  nlohmann::ordered_json j;
  j["ok"] = reply.ok;
  j["removed"] = reply.removed;
  j["remaining"] = reply.remaining;
  return Line(j, reply.error_code, reply.phase);
}

std::string EncodeReply(const IcsInspectReply& reply) {
  nlohmann::ordered_json j;
  j["ok"] = reply.ok;
  j["active"] = reply.active;
  return Line(j, reply.error_code, reply.phase);
}

std::string EncodeReply(const FirewallReply& reply) {
  nlohmann::ordered_json j;
  j["ok"] = reply.ok;
  j["present"] = reply.present;
  j["exact"] = reply.exact;
  return Line(j, reply.error_code, reply.phase);
}

std::string EncodeReply(const LegacyIPv6Reply& reply) {
  nlohmann::ordered_json j;
  j["ok"] = reply.ok;
  return Line(j, reply.error_code, reply.phase);
}

// The exit result matters only for a claimed success; a failure reply is judged by its own fields.
TunCleanupRun ParseNativeTunCleanupResponse(std::string_view output, const Error& wait_result) {
  const Error invalid = MakeError("tun cleanup helper invalid response");
  auto reply = DecodeTunCleanupReply(output);
  if (!reply) return {0, invalid};
  auto in_range = [](std::int64_t n) { return n >= 0 && n <= kMaxReplyCount; };
  // Checked before ok is looked at, so a count of -1 or 101 makes even a failure reply invalid. It
  // must also stay ahead of the cast to int.
  if (!in_range(reply->removed) || !in_range(reply->remaining)) return {0, invalid};
  const int removed = static_cast<int>(reply->removed);
  // Success means nothing is left: removed 3 and remaining 0 after a clean exit gives 3 and no
  // error, while remaining 1 gives 0 and the invalid-response error.
  if (reply->ok) {
    // A success from a child that did not exit cleanly is not believed.
    if (wait_result || reply->remaining != 0 || HasTail(reply->error_code, reply->phase)) {
      return {0, invalid};
    }
    return {removed, {}};
  }
  // The removed count is kept here, since devices may already be gone when a later step fails.
  // With an unknown code or phase the count is dropped too and the generic error is returned.
  if (reply->error_code == kCleanupFailedCode && IsPhaseOf(kTunCleanupPhases, reply->phase)) {
    return {removed, MakeError(StrCat("tun cleanup helper failed: phase=", reply->phase))};
  }
  return {0, MakeError("tun cleanup helper failed: code=cleanup_failed")};
}

Result<bool> ParseNativeICSInspectResponse(std::string_view output, const Error& wait_result) {
  auto reply = DecodeIcsInspectReply(output);
  if (!reply) return MakeError("ics helper invalid response");
  if (reply->ok) {
    // Tested before the tail, so an unclean exit reads as a failed helper and not as an invalid
    // response. The TUN cleanup parser gives the invalid-response error for both.
    if (wait_result) return IcsFailed();
    if (HasTail(reply->error_code, reply->phase)) return MakeError("ics helper invalid response");
    return reply->active;
  }
  // The phase is attached to the error so that NativeICSInspectErrorAfterTimeout can find it again
  // with HNetSharePhaseOf.
  if (reply->error_code == kProbeFailedCode && IsPhaseOf(kHNetSharePhases, reply->phase)) {
    return WrapHNetSharePhase(reply->phase, IcsFailed());
  }
  return IcsFailed();
}

FirewallRuleState ParseNativeFirewallResponse(std::string_view output, const Error& wait_result) {
  const Error invalid = MakeError("firewall helper invalid response");
  auto reply = DecodeFirewallReply(output);
  // A rule cannot match exactly without being present, so exact true with present false is
  // refused, whether or not the reply says ok.
  if (!reply || (reply->exact && !reply->present)) return {.error = invalid};
  if (reply->ok) {
    if (wait_result) return {.error = FirewallFailed()};
    if (HasTail(reply->error_code, reply->phase)) return {.error = invalid};
    return {.present = reply->present, .exact = reply->exact};
  }
  // A failure with a known phase still hands on what the child reported about the rule, next to
  // the error. The other error returns leave present and exact unset.
  if (reply->error_code == kProbeFailedCode && IsPhaseOf(kFirewallPhases, reply->phase)) {
    return {.present = reply->present,
            .exact = reply->exact,
            .error = MakeNativeFirewallPhaseError(reply->phase, FirewallFailed())};
  }
  return {.error = FirewallFailed()};
}

Error ParseNativeLegacyIPv6Response(std::string_view output, const Error& wait_result) {
  auto reply = DecodeLegacyIPv6Reply(output);
  if (!reply) return MakeError("legacy IPv6 helper invalid response");
  if (!reply->ok) {
    if (reply->error_code == kRestoreFailedCode && IsPhaseOf(kLegacyIPv6Phases, reply->phase)) {
      return MakeError(StrCat("legacy IPv6 helper failed: phase=", reply->phase));
    }
    return MakeError("legacy IPv6 helper failed: code=restore_failed");
  }
  // An ok reply from a child that ended badly gets the same error as a failure with an unknown
  // code or phase.
  if (wait_result) return MakeError("legacy IPv6 helper failed: code=restore_failed");
  if (HasTail(reply->error_code, reply->phase)) {
    return MakeError("legacy IPv6 helper invalid response");
  }
  return {};
}

Error NativeICSInspectErrorAfterTimeout(std::string_view output, const Error& wait_result,
                                        const Error& fallback) {
  auto active = ParseNativeICSInspectResponse(output, wait_result);
  // A phase tells where the child got stuck, which says more than the time-out. Everything else
  // yields the fallback: a successful reply, empty output, or an ok reply from a terminated child,
  // whose wait_result turns it into a failure without a phase.
  if (!active.ok() && !HNetSharePhaseOf(active.error()).empty()) return active.error();
  return fallback;
}

}  // namespace vx::winnet
