/*
 * Checks the filter between the reporter's events and the client log. SafeLocalIdentifier and
 * SafeClientAttrs reduce event names, error codes and extra values to plain words and bounded
 * numbers. WriteClientLogLocked hands the reduced form to a log, here one that records what it was
 * given. What does not fit is dropped or emptied, not repaired beyond trimming and lower-casing.
 */
#include "telemetry/client_log_bridge.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "reporter_fixture.h"

namespace vx::telemetry {
namespace {

// Blanks and line ends are trimmed and letters lowered before the check. The word must then begin
// with a letter and have at most 64 characters: 64 pass, 65 give the empty text and are not cut to
// fit.
TEST(SafeLocalIdentifierTest, KeepsTrimmedLowerCaseWordsOnly) {
  struct Case {
    std::string in;
    std::string want;
  };
  const Case cases[] = {
      {" HTTP_Status ", "http_status"},
      {"no_usable_node", "no_usable_node"},
      {"abc\n", "abc"},
      {"1abc", ""},
      {"a-b", ""},
      {"a b", ""},
      {"", ""},
      {std::string(64, 'a'), std::string(64, 'a')},
      {std::string(65, 'a'), ""},
      {"caf\u00e9", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(SafeLocalIdentifier(c.in), c.want) << c.in;
}

// A refused value takes its key with it and is not clamped: client_count 1000000 stays, 1000001 is
// gone. Unlike an identifier, a text value may start with a digit, as "2nd" does. Numbers must be
// JSON integers, so 12.0 is refused, and unsigned ones come back as int64_t.
TEST(SafeClientAttrsTest, KeepsKnownKeysWithSafeValues) {
  struct Case {
    const char* name;
    nlohmann::json in;
    ClientAttrs want;  // empty: none
  };
  const Case cases[] = {
      {"text lowered", {{"spool", " Engine "}}, {{"spool", "engine"}}},
      {"text with blank", {{"reason", "no route"}}, {}},
      {"text starting with digit", {{"screen", "2nd"}}, {{"screen", "2nd"}}},
      {"text starting with underscore", {{"screen", "_x"}}, {}},
      {"boolean", {{"retryable", true}}, {{"retryable", true}}},
      {"unknown key", {{"node_id", "0123456789ab"}, {"ssid", "home"}}, {}},
      {"capture phase", {{"capture_phase", "Pre_Start"}}, {{"capture_phase", "pre_start"}}},
      {"capture phase outside", {{"capture_phase", "during"}}, {}},
      {"route schema dots", {{"route_schema", "route.v2-min"}}, {{"route_schema", "route.v2-min"}}},
      {"integer", {{"client_count", 1000000}}, {{"client_count", int64_t{1000000}}}},
      {"unsigned integer", {{"accepted", 12u}}, {{"accepted", int64_t{12}}}},
      {"integer over", {{"client_count", 1000001}}, {}},
      {"negative", {{"retry_index", -1}}, {}},
      {"active at bound", {{"active_ms", 604800000}}, {{"active_ms", int64_t{604800000}}}},
      {"active over", {{"active_ms", 604800001u}}, {}},
      {"bytes bucket", {{"bytes_bucket", 65536}}, {{"bytes_bucket", int64_t{65536}}}},
      {"bytes not a bucket", {{"bytes_bucket", 65537}}, {}},
      {"float", {{"elapsed_ms", 12.0}}, {}},
      {"null value", {{"mode", nullptr}}, {}},
      {"list value", {{"mode", {"a"}}}, {}},
      {"empty", nlohmann::json::object(), {}},
      {"not a map", "spool", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(SafeClientAttrs(c.in), c.want) << c.name;
}

}  // namespace
}  // namespace vx::telemetry

namespace vx::telemetry {
namespace {

TEST(WriteClientLogTest, HandsOverSafeIdentifiersAndOnlyKeysTheLogTakes) {
  RecordingClientLog log;
  // Of the six attributes only spool reaches the record. capture_phase and route_schema hold
  // values that SafeClientAttrs accepts, yet the log does not take these keys.
  WriteClientLogLocked(&log, " Route_Snapshot ", "fail", " HTTP_Status ", 7,
                       {{"capture_phase", "cleanup"},
                        {"route_schema", "route.v2-min"},
                        {"reason_code", "x"},
                        {"evidence", "y"},
                        {"step", "z"},
                        {"spool", "engine"}},
                       std::string(64, 'a'), "0123456789abcdef");
  WriteClientLogLocked(&log, "1st_event", "ok", "", 0, {}, std::string(64, 'b'), "");
  // A null log is allowed and the call does nothing; the count of two below covers the other two
  // calls.
  WriteClientLogLocked(nullptr, "ignored", "ok", "", 0, {}, "", "");

  auto records = log.records();
  ASSERT_EQ(records.size(), 2u);
  EXPECT_EQ(records[0].event, "route_snapshot");
  EXPECT_EQ(records[0].error_code, "http_status");
  EXPECT_EQ(records[0].duration_ms, 7);
  EXPECT_EQ(records[0].attempt_session, "0123456789abcdef");
  EXPECT_EQ(records[0].attrs, (ClientAttrs{{"spool", "engine"}}));
  EXPECT_EQ(records[1].event, "") << "left for the log to refuse";
}

}  // namespace
}  // namespace vx::telemetry
