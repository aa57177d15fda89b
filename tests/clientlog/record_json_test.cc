/*
 * Compares the encoder's output byte for byte with the expected JSON line, once with the optional
 * fields filled and once without them. No logger is involved, so the tests set by hand the fields
 * that a logger would stamp.
 */
#include "clientlog/record_json.h"

#include <gtest/gtest.h>

#include "client_log_fixture.h"

namespace vx::clientlog {
namespace {

TEST(RecordJsonTest, FieldsInOrderAttributesByKeyThenALineFeed) {
  Record r = ValidRecord("spool_flush_acked");
  r.schema_version = 1;
  r.ts = "2026-03-14T12:00:00.5Z";
  r.app_version = "1.9.12";
  r.build_commit = "abc1234";
  r.build_time = "2026-01-02T03:04:05Z";
  r.app_session = kAppSession;
  r.attempt_session = "fedcba9876543210";
  r.result = "acked";
  r.error_code = "none_really";
  r.duration_ms = 12;
  // Given out of key order on purpose: the expected line has accepted, rejected, retryable, spool.
  // Integers and booleans appear bare, and only text is quoted.
  r.attrs = {{"spool", std::string("engine")},
             {"accepted", uint64_t{50}},
             {"rejected", int64_t{0}},
             {"retryable", false}};
  EXPECT_EQ(
      EncodeRecordLine(r),
      "{\"schema_version\":1,\"ts\":\"2026-03-14T12:00:00.5Z\",\"app_version\":\"1.9.12\","
      "\"build_commit\":\"abc1234\",\"build_time\":\"2026-01-02T03:04:05Z\","
      "\"app_session\":\"0123456789abcdef\",\"attempt_session\":\"fedcba9876543210\","
      "\"event_id\":\"" +
          std::string(64, 'a') +
          "\",\"event\":\"spool_flush_acked\",\"result\":\"acked\","
          "\"error_code\":\"none_really\",\"duration_ms\":12,"
          "\"attrs\":{\"accepted\":50,\"rejected\":0,\"retryable\":false,\"spool\":\"engine\"}}"
          "\n");
}

// The build fields, attempt session, error code, duration and attributes are not set here, and
// their keys must vanish altogether instead of appearing as null or an empty string.
TEST(RecordJsonTest, EmptyOptionalFieldsAreLeftOut) {
  Record r = ValidRecord();
  r.schema_version = 1;
  r.ts = "2026-03-14T12:00:00Z";
  r.app_version = "1.9.12";
  r.app_session = kAppSession;
  EXPECT_EQ(EncodeRecordLine(r),
            "{\"schema_version\":1,\"ts\":\"2026-03-14T12:00:00Z\",\"app_version\":\"1.9.12\","
            "\"app_session\":\"0123456789abcdef\",\"event_id\":\"" +
                std::string(64, 'a') + "\",\"event\":\"engine_start\",\"result\":\"ok\"}\n");
}

}  // namespace
}  // namespace vx::clientlog
