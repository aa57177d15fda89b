// One usage report: refused before sending when it cannot be right, and
// accepted only on an exact acknowledgement.
#include <gtest/gtest.h>

#include "billing_fixture.h"

namespace vx::billing {
namespace {

// The largest amount one report may carry, 1073741824 bytes; the bound is inclusive, as the tests
// on either side of it show.
constexpr int64_t kGiB = int64_t{1} << 30;

class UreportTest : public BillingServiceTest {
 protected:
  // A client holding a token the service issued.
  Client Authorised() {
    Client client = MakeClient();
    const std::string token = ServiceModel::NewToken();
    // The token has to be known on both sides: noted in the model as issued, and set on the
    // client, which refuses to report without one.
    model().NoteIssuedToken(token);
    client.SetToken(token);
    return client;
  }
};

TEST_F(UreportTest, RefusesBeforeSending) {
  Client without_token = MakeClient();
  // The request itself is well formed here, so the missing token is the one reason left for
  // refusing it.
  EXPECT_EQ(without_token.UreportIdempotent(Context(), "m-1", "wifi", "r", 5).error().text(),
            "ureport: missing authenticated config token");
  Client client = Authorised();
  struct Case {
    std::string machine, id;
    int64_t bytes;
  };
  // Each row spoils one field of a good request: bytes of 0, one above the limit and below zero,
  // then an empty machine and an empty id.
  const Case cases[] = {
      {"m-1", "r", 0}, {"m-1", "r", kGiB + 1}, {"m-1", "r", -1}, {"", "r", 5}, {"m-1", "", 5}};
  for (const Case& c : cases) {
    Result<UreportAck> res = client.UreportIdempotent(Context(), c.machine, "wifi", c.id, c.bytes);
    ASSERT_FALSE(res.ok()) << c.bytes;
    EXPECT_EQ(res.error().text(), "ureport: invalid immutable request");
  }
  // Shows that the refusals were made locally, before anything was sent. It must come before the
  // good report below, which does reach the service.
  EXPECT_EQ(service().RequestCount(), 0u);
  Result<UreportAck> largest = client.UreportIdempotent(Context(), "m-1", "engine", "r-max", kGiB);
  ASSERT_TRUE(largest.ok()) << largest.error().text();
  auto seen = service().RequestsTo(devservice::kTrafficUreportPath);
  ASSERT_EQ(seen.size(), 1u);
  // Unlike a sync, the report goes out as a readable form with sorted keys, and the token travels
  // in a header, not in the body.
  EXPECT_EQ(seen[0].body,
            "machineId=m-1&mode=engine&requestId=r-max&traffic=1073741824&version=1.9.12");
  EXPECT_EQ(seen[0].Header("X-Engine-Telemetry-Token"), client.GetToken());
}

TEST_F(UreportTest, ARepeatedIdentifierIsAcknowledgedAsADuplicate) {
  Client client = Authorised();
  Result<UreportAck> first = client.UreportIdempotent(Context(), "m-1", "wifi", "r-1", 4096);
  ASSERT_TRUE(first.ok()) << first.error().text();
  EXPECT_FALSE(first->duplicate);
  EXPECT_EQ(first->accepted, 4096);
  // Same id and same bytes as before. The service answers with success and marks it a duplicate,
  // and the ledger keeps one entry with repeats at 1, so sending a report again does not count the
  // usage twice.
  Result<UreportAck> again = client.UreportIdempotent(Context(), "m-1", "wifi", "r-1", 4096);
  ASSERT_TRUE(again.ok()) << again.error().text();
  EXPECT_TRUE(again->duplicate);
  EXPECT_TRUE(again->deduplicated);
  ASSERT_EQ(model().Ledger().size(), 1u);
  EXPECT_EQ(model().Ledger()[0].repeats, 1);
}

TEST_F(UreportTest, OnlyAnExactAcknowledgementIsGood) {
  struct Case {
    const char* name;
    RouteScript script;
    std::string_view code;  // empty: good
  };
  // The set rows change fields of an otherwise good answer to a report of 4096 bytes. An accepted
  // of 0 falls back to acceptedTraffic, so the first row passes, and it fails once both are 0. A
  // wrong but non-zero accepted, such as 4095, is a mismatch with no fallback. A field of the
  // wrong type, like "true" in quotes, is a decoding fault and not a mismatch.
  const Case cases[] = {
      {"accepted_traffic_when_accepted_is_0", {.set = R"({"accepted":0})"}, {}},
      {"status_in_upper_case", {.set = R"({"status":"OK"})"}, "ureport_ack_mismatch"},
      {"not_ok", {.set = R"({"ok":false})"}, "ureport_ack_mismatch"},
      {"other_identifier", {.set = R"({"requestId":"r-other"})"}, "ureport_ack_mismatch"},
      {"fewer_bytes", {.set = R"({"accepted":4095})"}, "ureport_ack_mismatch"},
      {"nothing_accepted",
       {.set = R"({"accepted":0,"acceptedTraffic":0})"},
       "ureport_ack_mismatch"},
      {"ok_as_text", {.set = R"({"ok":"true"})"}, "ureport_decode_ack"},
      {"not_json", {.body = BodyForm::kRaw, .raw_body = "ok"}, "ureport_decode_ack"},
      {"rejected", {.status = 409}, "ureport_http_status"},
  };
  Client client = Authorised();
  int n = 0;
  for (const Case& c : cases) {
    service().Script(devservice::kTrafficUreportPath, c.script);
    // A new id for each case keeps a report from being taken as a repeat of an earlier one.
    const std::string id = "r-" + std::to_string(++n);
    Result<UreportAck> res = client.UreportIdempotent(Context(), "m-1", "wifi", id, 4096);
    if (c.code.empty()) {
      EXPECT_TRUE(res.ok()) << c.name << ": " << res.error().text();
    } else {
      ASSERT_FALSE(res.ok()) << c.name;
      EXPECT_TRUE(HasCode(res.error(), c.code)) << c.name << ": " << res.error().text();
    }
  }
}

TEST_F(UreportTest, AnErrorStatusShowsTheBodyShortened) {
  service().Script(devservice::kTrafficUreportPath,
                   {.status = 500, .body = BodyForm::kRaw, .raw_body = std::string(500, 'z')});
  Result<UreportAck> res = Authorised().UreportIdempotent(Context(), "m-1", "wifi", "r", 1);
  ASSERT_FALSE(res.ok());
  // An error body is cut to its first 200 characters and marked with "...", the same limit a
  // failed sync uses.
  EXPECT_EQ(res.error().text(), "/traffic/ureport: http 500: " + std::string(200, 'z') + "...");
}

}  // namespace
}  // namespace vx::billing
