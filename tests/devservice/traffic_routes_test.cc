// "/traffic/sync" answers from the quota the test sets; "/traffic/ureport"
// keeps a ledger that takes each request identifier once.
#include <gtest/gtest.h>

#include "service_fixture.h"

namespace vx::devservice {
namespace {

using Fields = std::vector<std::pair<std::string, std::string>>;

// Sends usage reports and quota requests to the service and compares the answers with the ledger
// and quota in its model. A ledger case first takes a token from IssueToken, because a report with
// a token the service does not know gets 401. It then sends through Report and reads the outcome
// with Body or from the model. Scripts queued beforehand change the answers to the requests that
// follow.
class LedgerTest : public DevServiceTest {
 protected:
  // A token as a configuration answer hands it out.
  std::string IssueToken() {
    // The answer itself is not used: the request is made so that the service issues a token, which
    // the model then lists.
    auto res = FetchConfig();
    EXPECT_TRUE(res.ok());
    std::vector<std::string> issued = model().IssuedTokens();
    // With nothing issued the token is empty, and a report carrying it is refused with 401.
    return issued.empty() ? std::string() : issued.back();
  }

  Result<net::HttpResponse> Report(const std::string& token, const std::string& id,
                                   const std::string& traffic,
                                   const std::string& version = "1.9.12") {
    // The token goes in a header and the rest in the form. The byte count is a string so that
    // malformed numbers can be sent too.
    return PostForm(kTrafficUreportPath,
                    {{"machineId", "m-1"},
                     {"traffic", traffic},
                     {"requestId", id},
                     {"version", version},
                     {"mode", "wifi"}},
                    {{"X-Engine-Telemetry-Token", token}});
  }

  // A failed request gives a null document. Reading a key from it yields null, so the comparison
  // fails rather than throws.
  static nlohmann::json Body(const Result<net::HttpResponse>& res) {
    return res.ok() ? nlohmann::json::parse(res->body, nullptr, false) : nlohmann::json();
  }
};

TEST_F(DevServiceTest, SyncAnswersTheQuotaInMegabytes) {
  model().SetQuotaMb(300, 20);
  auto res =
      PostEnvelope(kTrafficSyncPath, R"({"machineId":"m-1","salt":"abc","version":"1.9.12"})");
  ASSERT_TRUE(res.ok()) << res.error().text();
  EXPECT_EQ(res->status, 200);
  // The whole text is compared, so the key order and the echoed salt and machine identifier are
  // checked along with the numbers.
  EXPECT_EQ(Opened(*res),
            R"({"salt":"abc","machineId":"m-1","left_traffic":300,"used_traffic":20})");
}

TEST_F(DevServiceTest, SyncScriptsAlterThePlaintext) {
  // The script changes the plaintext before it is sealed: the key keeps its place while its value
  // may take another type, here a string for a number.
  service().Script(kTrafficSyncPath, {.set = R"({"left_traffic":"many"})"});
  auto res = PostEnvelope(kTrafficSyncPath, R"({"machineId":"m-1","salt":"abc"})");
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(Opened(*res),
            R"({"salt":"abc","machineId":"m-1","left_traffic":"many","used_traffic":0})");
}

TEST_F(LedgerTest, TakesAnIdentifierOnceAndAnswersARepeatAsDuplicate) {
  model().SetQuotaMb(300, 20);
  const std::string token = IssueToken();
  auto first = Report(token, "r-1", "1048576");
  ASSERT_TRUE(first.ok()) << first.error().text();
  EXPECT_EQ(first->status, 200);
  // The quota here is in bytes, with this report already charged: 300 MB is 314572800, less
  // 1048576 leaves 313524224, and 20971520 plus 1048576 is 22020096.
  EXPECT_EQ(first->body, R"({"ok":true,"status":"ok","requestId":"r-1","accepted":1048576,)"
                         R"("acceptedTraffic":1048576,"duplicate":false,"deduplicated":false,)"
                         R"("left_traffic":313524224,"used_traffic":22020096})");
  auto again = Report(token, "r-1", "1048576");
  ASSERT_TRUE(again.ok());
  EXPECT_EQ(Body(again)["duplicate"], true);
  EXPECT_EQ(Body(again)["deduplicated"], true);
  // A repeat still names the full amount as accepted; only the two flags tell it from the first
  // answer.
  EXPECT_EQ(Body(again)["accepted"], 1048576);

  std::vector<LedgerEntry> ledger = model().Ledger();
  ASSERT_EQ(ledger.size(), 1u);
  EXPECT_EQ(ledger[0].request_id, "r-1");
  EXPECT_EQ(ledger[0].bytes, 1048576);
  EXPECT_EQ(ledger[0].mode, "wifi");
  EXPECT_EQ(ledger[0].token, token);
  // Counts the reports after the first, so two sendings make one entry with one repeat.
  EXPECT_EQ(ledger[0].repeats, 1);
  // The quota moved by 1 MB, not 2, so the repeat was not charged.
  EXPECT_EQ(model().used_bytes(), 21 * kMegabyte);
  EXPECT_EQ(model().left_bytes(), 299 * kMegabyte);
}

TEST_F(LedgerTest, RefusesReportsItCannotTake) {
  const std::string token = IssueToken();
  struct Case {
    const char* name;
    std::string token, id, traffic, version;
    int status;
  };
  // Each row departs from an acceptable report in one point. The third token is genuine, but
  // version 1.9.3 does not take issued tokens. 1073741825 is one byte over 1 GiB, and "1e3" is a
  // number but not plain decimal digits.
  const Case cases[] = {
      {"no_token", "", "r", "1", "1.9.12", 401},
      {"unknown_token", "tt-unknown", "r", "1", "1.9.12", 401},
      {"issued_token_for_a_replayed_version", token, "r", "1", "1.9.3", 401},
      {"no_identifier", token, "", "1", "1.9.12", 400},
      {"zero_bytes", token, "r", "0", "1.9.12", 400},
      {"over_one_gibibyte", token, "r", "1073741825", "1.9.12", 400},
      {"not_decimal", token, "r", "1e3", "1.9.12", 400},
  };
  for (const Case& c : cases) {
    auto res = Report(c.token, c.id, c.traffic, c.version);
    ASSERT_TRUE(res.ok()) << c.name;
    EXPECT_EQ(res->status, c.status) << c.name;
    EXPECT_EQ(Body(res)["ok"], false) << c.name;
  }
  // Refused reports leave no entry, which is also why the rows can share the identifier "r".
  EXPECT_TRUE(model().Ledger().empty());
  // Exactly 1 GiB is still accepted, so the limit is inclusive.
  auto largest = Report(token, "r-max", "1073741824");
  ASSERT_TRUE(largest.ok());
  EXPECT_EQ(largest->status, 200);
}

TEST_F(LedgerTest, AReplayedVersionNeedsItsOwnReplayToken) {
  auto tokens = ServiceModel::MakeReplayTokens();
  model().SetReplayTokens(tokens);
  // The token is a valid replay token, but for 1.9.2, while the report says 1.9.3.
  auto wrong = Report(tokens["1.9.2"], "old-1", "10", "1.9.3");
  ASSERT_TRUE(wrong.ok());
  EXPECT_EQ(wrong->status, 401);
  // The same identifier succeeds now, so the refusal before did not use it up.
  auto right = Report(tokens["1.9.3"], "old-1", "10", "1.9.3");
  ASSERT_TRUE(right.ok());
  EXPECT_EQ(right->status, 200);
  ASSERT_TRUE(model().LedgerEntryFor("old-1").has_value());
  EXPECT_EQ(model().LedgerEntryFor("old-1")->version, "1.9.3");
}

TEST_F(LedgerTest, OnlyAnAnswerOf200EntersTheLedgerButALostAnswerDoes) {
  const std::string token = IssueToken();
  // Scripts are used up in order, one per request: the first report meets the 500, the second the
  // closed connection, and the third is answered normally.
  service().Script(kTrafficUreportPath, {.status = 500});
  service().Script(kTrafficUreportPath, {.end = ConnectionEnd::kClose});
  auto failed = Report(token, "r-1", "5");
  ASSERT_TRUE(failed.ok());
  EXPECT_EQ(failed->status, 500);
  EXPECT_FALSE(model().LedgerEntryFor("r-1").has_value());
  auto lost = Report(token, "r-1", "5");
  // The client sees only a failure, yet the report was recorded. A sender that retries must
  // therefore keep the same identifier, or the bytes would count twice.
  EXPECT_FALSE(lost.ok());
  ASSERT_TRUE(model().LedgerEntryFor("r-1").has_value());
  auto repeat = Report(token, "r-1", "5");
  ASSERT_TRUE(repeat.ok());
  EXPECT_EQ(Body(repeat)["duplicate"], true);
}

TEST_F(LedgerTest, AcknowledgementScripts) {
  const std::string token = IssueToken();
  // The script edits only the answer: "accepted" says 0, while acceptedTraffic and used_traffic
  // still show the 7 bytes charged. The quota starts at 1073741824 left, so 1073741817 remain.
  service().Script(kTrafficUreportPath,
                   {.set = R"({"status":"OK","accepted":0})", .remove = {"deduplicated"}});
  auto res = Report(token, "r-1", "7");
  ASSERT_TRUE(res.ok());
  EXPECT_EQ(res->body,
            R"({"ok":true,"status":"OK","requestId":"r-1","accepted":0,"acceptedTraffic":7,)"
            R"("duplicate":false,"left_traffic":1073741817,"used_traffic":7})");
}

}  // namespace
}  // namespace vx::devservice
