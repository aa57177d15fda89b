// The safe failure status keeps a fixed set of keys, each only with a value
// from its set, and nothing else of the status record.
#include "api/safe_status.h"

#include <gtest/gtest.h>

#include "base/json.h"
#include "telemetry/funnel/funnel_catalogue.h"

namespace vx::api {
namespace {

using nlohmann::ordered_json;

ordered_json Parse(const char* text) { return *ParseOrderedJson(text); }

TEST(SafeStatusTest, KeepsOnlyKnownValuesOfTheKeptKeys) {
  struct Case {
    const char* in;
    const char* want;
  };
  const Case cases[] = {
      // Everything that may survive, beside what may not.
      {R"({"state":"error","ssid":"VX-1","pass":"12345678","machine_id":"M","version":"1.9.12",
          "gateway":{"ip":"192.168.1.9"},"clients":3,"error":"free text","engine":{"state":"error"},
          "gateway_setup":{"step":1},"backend":"modern","step":"modern_hotspot_start",
          "configured_mode":"auto","active_mode":"hotspot","error_code":"hotspot_start_failed",
          "attempt_count":2})",
       R"({"backend":"modern","step":"modern_hotspot_start","configured_mode":"auto","active_mode":"hotspot","error_code":"hotspot_start_failed","attempt_count":2})"},
      // Values outside their sets, or of another type.
      {R"({"backend":"Modern","step":"connect","configured_mode":"wifi","active_mode":1,
          "error_code":"not_a_code"})",
       "{}"},
      {R"({"error_code":"offline_recovery_reset_failed","step":"offline_recovery_reset"})",
       R"({"step":"offline_recovery_reset","error_code":"offline_recovery_reset_failed"})"},
      // The attempt count: a whole number from 1 to 3, or to 30 beside a
      // legacy pre-heal code.
      {R"({"error_code":"hotspot_start_failed","attempt_count":2.5})",
       R"({"error_code":"hotspot_start_failed"})"},
      {R"({"error_code":"hotspot_start_failed","attempt_count":4})",
       R"({"error_code":"hotspot_start_failed"})"},
      {R"({"attempt_count":3.0})", R"({"attempt_count":3})"},
      {R"({"attempt_count":0})", "{}"},
      {R"({"attempt_count":"2"})", "{}"},
      {R"({"attempt_count":true})", "{}"},
      {R"({"error_code":"legacy_preheal_udp_67","attempt_count":17})",
       R"({"error_code":"legacy_preheal_udp_67","attempt_count":17})"},
      {R"({"error_code":"legacy_preheal_udp_67","attempt_count":31})",
       R"({"error_code":"legacy_preheal_udp_67"})"},
      {R"({"attempt_count":17})", "{}"},
      // The probe phase only beside its own code.
      {R"({"error_code":"legacy_preheal_probe_failed","probe_phase":"firewall"})",
       R"({"error_code":"legacy_preheal_probe_failed","probe_phase":"firewall"})"},
      {R"({"error_code":"legacy_preheal_udp_67","probe_phase":"firewall"})",
       R"({"error_code":"legacy_preheal_udp_67"})"},
      {R"({"error_code":"legacy_preheal_probe_failed","probe_phase":"registry"})",
       R"({"error_code":"legacy_preheal_probe_failed"})"},
      // A fallback only when offered, its reason a failure code or a step.
      {R"({"fallback":{"offered":false,"reason_code":"hotspot_start_failed"}})", "{}"},
      {R"({"fallback":{"offered":"true","reason_code":"dataplane"}})", "{}"},
      {R"({"fallback":{"offered":true,"reason_code":"dataplane","text":"x"}})",
       R"({"fallback":{"offered":true,"reason_code":"dataplane"}})"},
      {R"({"fallback":{"offered":true,"reason_code":"hotspot_start_failed"}})",
       R"({"fallback":{"offered":true,"reason_code":"hotspot_start_failed"}})"},
      {R"({"fallback":{"offered":true,"reason_code":"VX-1 failed"}})",
       R"({"fallback":{"offered":true}})"},
      {R"({"fallback":true})", "{}"},
      // Not an object at all.
      {R"(["backend","modern"])", "{}"},
      {R"("error")", "{}"},
      {"null", "{}"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DumpJson(SafeUpFailureStatus(Parse(c.in))), c.want) << c.in;
  }
}

TEST(SafeStatusTest, ARecordPastOneMebibyteGivesNothing) {
  ordered_json status = {{"backend", "legacy"}, {"error_code", "hotspot_start_failed"}};
  // The text of the record, padding included, just at the limit and one past.
  const size_t base =
      DumpJson(
          ordered_json{{"backend", "legacy"}, {"error_code", "hotspot_start_failed"}, {"pad", ""}})
          .size();
  status["pad"] = std::string(kMaxSafeStatusInput - base, 'x');
  EXPECT_EQ(DumpJson(SafeUpFailureStatus(status)),
            R"({"backend":"legacy","error_code":"hotspot_start_failed"})");
  status["pad"] = std::string(kMaxSafeStatusInput - base + 1, 'x');
  EXPECT_EQ(DumpJson(SafeUpFailureStatus(status)), "{}");
}

TEST(SafeStatusTest, TheFailureCodesAreTheCatalogueOnesAndTheResetFailure) {
  size_t n = 0;
  for (std::string_view code : telemetry::FunnelFailureCodes()) {
    EXPECT_TRUE(IsSafeFailureCode(code)) << code;
    ++n;
  }
  EXPECT_EQ(n, 111u);
  EXPECT_TRUE(IsSafeFailureCode("offline_recovery_reset_failed"));
  EXPECT_FALSE(IsSafeFailureCode("Hotspot_start_failed"));
  EXPECT_FALSE(IsSafeFailureCode(""));
}

}  // namespace
}  // namespace vx::api
