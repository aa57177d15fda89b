/*
 * Decides whether a record may be written by matching its fields against fixed word lists,
 * patterns and numeric bounds. ValidateRecord checks the record's own fields first and then hands
 * each attribute to CheckAttribute, which picks the rule by the type the value holds. The first
 * failure ends the check, and the record itself is not altered.
 */
#include "clientlog/record_rules.h"

#include <re2/re2.h>

#include <algorithm>
#include <string>
#include <variant>

#include "base/hex.h"
#include "clientlog/errors.h"

namespace vx::clientlog {
namespace {

constexpr std::string_view kAttributeKeys[] = {
    "accepted",       "action",          "backend",        "client_count_bucket",
    "client_count",   "context",         "credential",     "dhcp",
    "failed_step",    "failure_class",   "failure_code",   "from_screen",
    "launch_reason",  "left_bucket",     "mode",           "next_action",
    "outcome",        "previous_screen", "reason",         "rejected",
    "retry_index",    "retryable",       "screen",         "source",
    "spool",          "status_code",     "terminal_stage", "trigger",
    "uptime_bucket",  "result",          "duration_ms",    "current_step",
    "elapsed_ms",     "join_latency_ms", "leave_reason",   "active_ms",
    "previous_count", "traffic_class",   "bytes_bucket"};

constexpr std::string_view kResultWords[] = {
    "ok",       "fail",   "skip",  "accepted", "acked", "cancelled", "clicked",
    "deferred", "loaded", "ready", "rejected", "shown", "start"};

bool Contains(const auto& words, std::string_view w) {
  return std::find(std::begin(words), std::end(words), w) != std::end(words);
}

// Built at the first call and shared from then on. The object is never deleted, so code that runs
// during program exit can still match against it.
const re2::RE2& Identifier() {
  static const re2::RE2* re = new re2::RE2("[a-z][a-z0-9_]{0,63}");
  return *re;
}
// Unlike an identifier, a text may begin with a digit: "2_4" passes here but not there. Both take
// 1 to 64 characters.
const re2::RE2& AttrText() {
  static const re2::RE2* re = new re2::RE2("[a-z0-9][a-z0-9_]{0,63}");
  return *re;
}

Error CheckAttribute(const std::string& key, const AttrValue& value) {
  if (!IsAttributeKey(key)) return MakeError(kUnsafeAttrKey, "unsafe attribute key");
  bool integer_fits = true;
  if (const auto* s = std::get_if<std::string>(&value)) {
    if (!IsAttributeText(*s)) return MakeError(kUnsafeAttrString, "unsafe attribute string");
  } else if (const auto* i = std::get_if<int64_t>(&value)) {
    // The sign is tested before the cast, which would turn -1 into a huge unsigned number.
    integer_fits = *i >= 0 && AttributeIntegerFits(key, static_cast<uint64_t>(*i));
  } else if (const auto* u = std::get_if<uint64_t>(&value)) {
    integer_fits = AttributeIntegerFits(key, *u);
  } else if (!std::holds_alternative<bool>(value)) {
    // What is left here is a double or an absent value; a bool needs no check beyond its key.
    return MakeError(kUnsafeAttrType, "unsafe attribute type");
  }
  if (!integer_fits) return MakeError(kUnsafeAttrInteger, "unsafe attribute integer");
  return {};
}

}  // namespace

bool IsAttributeKey(std::string_view key) { return Contains(kAttributeKeys, key); }

bool IsAttributeText(std::string_view text) { return re2::RE2::FullMatch(text, AttrText()); }

bool IsLogIdentifier(std::string_view text) { return re2::RE2::FullMatch(text, Identifier()); }

bool AttributeIntegerFits(std::string_view key, uint64_t v) {
  if (key == "bytes_bucket") {
    // The value must equal one of the sizes, not just stay below it: 65536 passes, 0 and 65537 do
    // not.
    return std::any_of(std::begin(kBytesBuckets), std::end(kBytesBuckets),
                       [v](int64_t size) { return static_cast<uint64_t>(size) == v; });
  }
  // The bound itself is allowed: retry_index may be 1000000 but not 1000001, while active_ms goes
  // up to 604800000.
  return v <= static_cast<uint64_t>(key == "active_ms" ? kMaxActiveMs : kMaxAttrInteger);
}

bool IsResultWord(std::string_view word) { return Contains(kResultWords, word); }

Error ValidateRecord(const Record& r) {
  if (r.schema_version != kSchemaVersion || !IsLowerHex(r.app_session, 16) ||
      !IsLowerHex(r.event_id, 64) || !IsLogIdentifier(r.event) || !IsResultWord(r.result)) {
    return MakeError(kInvalidIdentity, "invalid client log record identity");
  }
  if (!r.attempt_session.empty() && !IsLowerHex(r.attempt_session, 16)) {
    return MakeError(kInvalidAttemptSession, "invalid attempt session");
  }
  if (!r.error_code.empty() && !IsLogIdentifier(r.error_code)) {
    return MakeError(kInvalidErrorCode, "invalid error code");
  }
  if (r.duration_ms < 0 || r.duration_ms > kMaxDurationMs) {
    return MakeError(kInvalidDuration, "invalid duration");
  }
  // The map is walked in key order, so with several bad attributes the error is that of the first
  // key by name.
  for (const auto& [key, value] : r.attrs) {
    if (Error err = CheckAttribute(key, value)) return err;
  }
  return {};
}

}  // namespace vx::clientlog
