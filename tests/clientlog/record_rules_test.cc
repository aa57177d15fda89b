/*
 * Feeds records to ValidateRecord and checks which rule refuses them, by code and in two cases by
 * message. Each case starts from a record that passes, made by Stamped(), and changes what it is
 * about, so the resulting code can be traced to that change. The word lists for attribute keys and
 * results are checked separately through their own look-up functions.
 */
#include "clientlog/record_rules.h"

#include <gtest/gtest.h>

#include <functional>

#include "client_log_fixture.h"
#include "clientlog/errors.h"

namespace vx::clientlog {
namespace {

// As the writer stamps it.
Record Stamped() {
  // ValidRecord() leaves the schema version and app session to the writer. Without them here, the
  // rows that expect no error would fail on identity.
  Record r = ValidRecord();
  r.schema_version = kSchemaVersion;
  r.app_session = kAppSession;
  return r;
}

TEST(RecordRulesTest, FirstBrokenRuleWins) {
  struct Case {
    const char* name;
    std::function<void(Record&)> change;
    std::string_view want;  // "" for none
  };
  // Limits are tried on both sides: an event name of 64 characters passes and 65 fails; 604800000
  // ms is 7 * 24 * 3600 * 1000, exactly seven days, and one more fails. "identity before code"
  // breaks two rules at once and must report the identity, which fixes the order of the checks.
  // Attribute integers may arrive signed or unsigned, so both kinds are tried. The "huge unsigned"
  // value does not fit in int64_t and would turn into -1 if converted, yet it must still be
  // refused.
  const Case cases[] = {
      {"valid", [](Record&) {}, ""},
      {"schema version", [](Record& r) { r.schema_version = 2; }, kInvalidIdentity},
      {"app session upper case", [](Record& r) { r.app_session = "0123456789ABCDEF"; },
       kInvalidIdentity},
      {"event id short", [](Record& r) { r.event_id.pop_back(); }, kInvalidIdentity},
      {"event starts with a digit", [](Record& r) { r.event = "1st"; }, kInvalidIdentity},
      {"empty event", [](Record& r) { r.event = ""; }, kInvalidIdentity},
      {"event of 64", [](Record& r) { r.event = std::string(64, 'e'); }, ""},
      {"event of 65", [](Record& r) { r.event = std::string(65, 'e'); }, kInvalidIdentity},
      {"result done", [](Record& r) { r.result = "done"; }, kInvalidIdentity},
      {"result acked", [](Record& r) { r.result = "acked"; }, ""},
      {"attempt session", [](Record& r) { r.attempt_session = "fedcba9876543210"; }, ""},
      {"attempt session short", [](Record& r) { r.attempt_session = "abc"; },
       kInvalidAttemptSession},
      {"error code", [](Record& r) { r.error_code = "no_usable_node"; }, ""},
      {"error code with blank", [](Record& r) { r.error_code = "no node"; }, kInvalidErrorCode},
      {"identity before code", [](Record& r) { r.result = "x", r.error_code = "X"; },
       kInvalidIdentity},
      {"duration seven days", [](Record& r) { r.duration_ms = 604800000; }, ""},
      {"duration past seven days", [](Record& r) { r.duration_ms = 604800001; }, kInvalidDuration},
      {"negative duration", [](Record& r) { r.duration_ms = -1; }, kInvalidDuration},
      {"text attribute", [](Record& r) { r.attrs["spool"] = std::string("engine"); }, ""},
      {"text starting with a digit", [](Record& r) { r.attrs["screen"] = std::string("2nd"); }, ""},
      {"text with a dot", [](Record& r) { r.attrs["reason"] = std::string("a.b"); },
       kUnsafeAttrString},
      {"upper-case text", [](Record& r) { r.attrs["reason"] = std::string("Busy"); },
       kUnsafeAttrString},
      {"boolean", [](Record& r) { r.attrs["retryable"] = true; }, ""},
      {"unknown key", [](Record& r) { r.attrs["capture_phase"] = std::string("cleanup"); },
       kUnsafeAttrKey},
      {"floating value", [](Record& r) { r.attrs["elapsed_ms"] = 1.0; }, kUnsafeAttrType},
      {"absent value", [](Record& r) { r.attrs["mode"] = std::monostate(); }, kUnsafeAttrType},
      {"bytes bucket", [](Record& r) { r.attrs["bytes_bucket"] = int64_t{65536}; }, ""},
      {"bytes bucket unsigned", [](Record& r) { r.attrs["bytes_bucket"] = uint64_t{524288000}; },
       ""},
      {"not a bucket", [](Record& r) { r.attrs["bytes_bucket"] = int64_t{65537}; },
       kUnsafeAttrInteger},
      {"active seven days", [](Record& r) { r.attrs["active_ms"] = int64_t{604800000}; }, ""},
      {"active past seven days", [](Record& r) { r.attrs["active_ms"] = uint64_t{604800001}; },
       kUnsafeAttrInteger},
      {"count at bound", [](Record& r) { r.attrs["client_count"] = int64_t{1000000}; }, ""},
      {"count past bound", [](Record& r) { r.attrs["client_count"] = int64_t{1000001}; },
       kUnsafeAttrInteger},
      {"negative count", [](Record& r) { r.attrs["retry_index"] = int64_t{-1}; },
       kUnsafeAttrInteger},
      {"huge unsigned", [](Record& r) { r.attrs["accepted"] = ~uint64_t{0}; }, kUnsafeAttrInteger},
  };
  for (const Case& c : cases) {
    // A fresh record for each row, so that changes do not pile up and an earlier broken rule
    // cannot hide a later one.
    Record r = Stamped();
    c.change(r);
    Error err = ValidateRecord(r);
    // An error that is not set has an empty code, which is why "" in the table means the record is
    // accepted.
    EXPECT_EQ(err.code(), c.want) << c.name << ": " << err.text();
  }
}

TEST(RecordRulesTest, MessagesNameTheRule) {
  Record r = Stamped();
  r.result = "done";
  // The whole text is compared, so a message that also quoted the refused value would fail here.
  EXPECT_EQ(ValidateRecord(r).text(), "invalid client log record identity");
  r = Stamped();
  r.attrs["ssid"] = std::string("home");
  // The text gives neither the key nor its value, so "ssid" and "home" do not leak into whatever
  // shows the error.
  EXPECT_EQ(ValidateRecord(r).text(), "unsafe attribute key");
}

TEST(RecordRulesTest, KnowsItsThirtyNineKeysAndThirteenResults) {
  for (const char* key : {"accepted", "bytes_bucket", "traffic_class", "uptime_bucket", "step"}) {
    // "step" is the one word in the list that must be unknown; the comparison turns the
    // expectation round for it alone.
    EXPECT_EQ(IsAttributeKey(key), std::string_view(key) != "step") << key;
  }
  for (const char* word : {"ok", "fail", "skip", "accepted", "acked", "cancelled", "clicked",
                           "deferred", "loaded", "ready", "rejected", "shown", "start"}) {
    EXPECT_TRUE(IsResultWord(word)) << word;
  }
  // Matching is by exact case: "ok" is in the list above, "OK" is not a result.
  EXPECT_FALSE(IsResultWord("OK"));
}

}  // namespace
}  // namespace vx::clientlog
