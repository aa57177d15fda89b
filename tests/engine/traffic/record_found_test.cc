// A pending-usage file found at the baseline: replayed under an earlier
// version, moved aside when it can never pass, or left in place (failing
// the baseline) when it may pass later.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "traffic_fixture.h"
#include "win/sim/core/testing.h"
#include "win/sim/files/files_testing.h"

namespace vx::engine {
namespace {

// Plants a pending file and watches what CaptureBaseline makes of it. A wifi record of an earlier
// version that has a replay token is sent at once under that version, and the file is then
// removed. A record that can't pass is renamed aside and reported as an event, and the connect
// goes on. Where a later attempt may succeed, as with a missing token, a failed send or a file
// that can't be secured or moved, the baseline returns an error and the file stays where it was.
TEST_F(TrafficTest, AnEarlierVersionsRecordIsReplayedAsThatVersionWithItsToken) {
  TrafficPending old = Record(700, "wifi", "1.9.3");
  Plant(old, PathOf());
  total_ = 5000;
  auto t = Make();
  Error err = t->CaptureBaseline(Context());
  ASSERT_FALSE(err) << err.text();

  auto ledger = Ledger();
  ASSERT_EQ(ledger.size(), 1u);
  EXPECT_EQ(ledger[0].request_id, old.request_id);
  EXPECT_EQ(ledger[0].version, "1.9.3");
  // The service must see the token that belongs to version 1.9.3, not the one this connect uses
  // for its own reports.
  EXPECT_EQ(ledger[0].token, replay_tokens_.at("1.9.3"));
  EXPECT_EQ(ledger[0].bytes, 700);
  EXPECT_FALSE(FileJson(PathOf()));
  auto events = events_.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].total, 0);  // a replay reads no total

  // The baseline is the total of its moment: nothing of it is reported.
  ASSERT_FALSE(t->Report(Context()));
  EXPECT_EQ(Ledger().size(), 1u);
}

// A file whose record can never pass.
struct UnusableCase {
  const char* name;
  std::string mode;  // of the accounting
  std::string text;  // the file, as planted
  // Only the start of the event's message, because details may follow it, as after "corrupt: ".
  std::string message;
  // The bytes the record claims, or 0 when the text can't be decoded.
  int64_t delta;
};

// Uses the real encoder, so in these cases the form of the file is right and only a value in it is
// wrong.
std::string Planted(TrafficPending r) { return EncodeTrafficPending(r); }

// Changes a copy and returns it. The change is a plain function pointer, so only lambdas without
// captures fit.
TrafficPending With(TrafficPending r, void (*change)(TrafficPending&)) {
  change(r);
  return r;
}

// Shared by the records that decode but fail a check of machine, mode, size, request id or schema.
constexpr const char* kIdentity = "traffic pending identity mismatch; journal left unchanged";

class UnusableRecordTest : public TrafficTest,
                           public ::testing::WithParamInterface<UnusableCase> {};

TEST_P(UnusableRecordTest, IsMovedAsideAndReportedAndTheBaselineGoesOn) {
  const UnusableCase& c = GetParam();
  const std::string path = PathOf(c.mode);
  testing::WriteRaw(path, c.text);
  total_ = 100;
  auto t = Make(Config(c.mode));
  ASSERT_FALSE(t->CaptureBaseline(Context()));

  // The new name keeps the mode and puts a time stamp before the extension. The stamp is written
  // out here, so the test relies on the fixture's clock standing still.
  const std::string aside = std::string(testing::kDataFolder) + "\\traffic-pending-" + c.mode +
                            ".unusable-20260102T030405Z.json";
  EXPECT_FALSE(testing::ReadFileIfAny(path));
  EXPECT_EQ(testing::ReadFileIfAny(aside), c.text);  // renamed, not rewritten
  // WriteRaw planted the file, and the copy set aside must still carry the restricted access list.
  EXPECT_THAT(win::sim::SecuritySddl(aside), ::testing::HasSubstr("D:P(A;;FA;;;SY)(A;;FA;;;BA)"));
  auto events = events_.events();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_FALSE(events[0].ok);
  EXPECT_EQ(events[0].code, "pending_unusable");
  EXPECT_THAT(events[0].message, ::testing::StartsWith(c.message));
  EXPECT_EQ(events[0].delta, c.delta);
  EXPECT_TRUE(SentIds().empty());

  // The connect goes on: its own growth is reported.
  total_ = 130;
  // The baseline was taken at 100 and the total is now 130, so 30 is reported and none of the
  // bytes from the unusable record are added.
  ASSERT_FALSE(t->Report(Context()));
  ASSERT_EQ(Ledger().size(), 1u);
  EXPECT_EQ(Ledger()[0].bytes, 30);
}

// The text "12" is not read as a number, so its delta is 0 and not 12. A size one byte above kGiB
// is already refused. Engine mode accepts no other version, earlier or later: 1.9.3 can be
// replayed in wifi mode but is refused there, and so is 1.9.13.
INSTANTIATE_TEST_SUITE_P(
    Kinds, UnusableRecordTest,
    ::testing::Values(
        UnusableCase{"NotJson", "wifi", "{not json", "traffic pending corrupt: ", 0},
        UnusableCase{"WrongType", "wifi", R"({"schema_version":1,"bytes":"12"})",
                     "traffic pending corrupt: ", 0},
        UnusableCase{"OtherMachine", "wifi",
                     Planted(With(Record(9), [](TrafficPending& r) { r.machine_id = "m-2"; })),
                     kIdentity, 9},
        UnusableCase{"OtherModeInTheFile", "wifi", Planted(Record(9, "engine")), kIdentity, 9},
        UnusableCase{"ZeroBytes", "wifi", Planted(Record(0)), kIdentity, 0},
        UnusableCase{"PastOneGiB", "wifi", Planted(Record(kGiB + 1)), kIdentity, kGiB + 1},
        UnusableCase{"NegativeRemaining", "wifi",
                     Planted(With(Record(9), [](TrafficPending& r) { r.remaining_bytes = -1; })),
                     kIdentity, 9},
        UnusableCase{"NoRequestId", "wifi",
                     Planted(With(Record(9), [](TrafficPending& r) { r.request_id.clear(); })),
                     kIdentity, 9},
        UnusableCase{"Schema2", "wifi",
                     Planted(With(Record(9), [](TrafficPending& r) { r.version = 2; })), kIdentity,
                     9},
        UnusableCase{"VersionWithoutReplayInWifi", "wifi", Planted(Record(9, "wifi", "1.9.0")),
                     "traffic predecessor replay credential unavailable; journal left unchanged",
                     9},
        UnusableCase{"ReplayVersionInEngineMode", "engine", Planted(Record(9, "engine", "1.9.3")),
                     "traffic predecessor mode unsupported; journal left unchanged", 9},
        UnusableCase{"LaterVersionInEngineMode", "engine", Planted(Record(9, "engine", "1.9.13")),
                     "traffic predecessor mode unsupported; journal left unchanged", 9}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(TrafficTest, AReplayVersionWithoutItsTokenFailsTheBaselineAndKeepsTheFile) {
  TrafficPending old = Record(700, "wifi", "1.9.3");
  Plant(old, PathOf());
  TrafficAccountingConfig c = Config();
  // The message is the same as for 1.9.0 above, but the outcome is not. Version 1.9.3 can be
  // replayed once a configuration brings its token, so the file must stay, while 1.9.0 has no
  // replay and is moved aside.
  c.replay_tokens.clear();  // the configuration brought none
  auto t = Make(std::move(c));
  EXPECT_EQ(t->CaptureBaseline(Context()).text(),
            "traffic predecessor replay credential unavailable; journal left unchanged");
  EXPECT_EQ(FileJson(PathOf()), nlohmann::json::parse(EncodeTrafficPending(old)));
  EXPECT_TRUE(events_.events().empty());
}

TEST_F(TrafficTest, AFailedReplaySendFailsTheBaselineAndKeepsTheFile) {
  TrafficPending old = Record(700, "wifi", "1.9.2");
  Plant(old, PathOf());
  // A server error says nothing against the record itself, so it is reported as ureport_error and
  // not as pending_unusable, and the file is kept for another try.
  service_->Script(kTrafficUreportPath, {.status = 503});
  auto t = Make();
  EXPECT_TRUE(t->CaptureBaseline(Context()));
  EXPECT_TRUE(FileJson(PathOf()));
  ASSERT_EQ(events_.events().size(), 1u);
  EXPECT_EQ(events_.events()[0].code, "ureport_error");

  // The next connect sends it.
  auto next = Make();
  ASSERT_FALSE(next->CaptureBaseline(Context()));
  // One entry only: the attempt answered with 503 was not counted, and the second one used the
  // request id from the file.
  ASSERT_EQ(Ledger().size(), 1u);
  EXPECT_EQ(Ledger()[0].request_id, old.request_id);
}

TEST_F(TrafficTest, AFileThatCannotBeSecuredFailsTheBaselineAndStays) {
  Plant(Record(5), PathOf());
  // A second hard link is another name for the same file, possibly in a place with other rules.
  // The load refuses such a file before it reads the content.
  ASSERT_EQ(win::sim::MakeHardLink(PathOf(), std::string(testing::kDataFolder) + "\\other.json"),
            0u);
  auto t = Make();
  Error err = t->CaptureBaseline(Context());
  EXPECT_EQ(err.text(), "secure traffic pending before read: private file has 2 hard links");
  EXPECT_TRUE(FileJson(PathOf()));
  EXPECT_TRUE(events_.events().empty());
}

TEST_F(TrafficTest, AFileThatCannotBeMovedAsideFailsTheBaselineAndStays) {
  testing::WriteRaw(PathOf(), "{not json");
  // Only the rename of this one path fails. The content is unusable, so without the fault the file
  // would be moved aside and the baseline would succeed.
  win::sim::InjectFault({.function = "MoveFileExW", .argument = PathOf(), .error = 5});
  auto t = Make();
  Error err = t->CaptureBaseline(Context());
  // Both causes must be in the text: why the record is unusable, and that moving it aside failed.
  EXPECT_THAT(err.text(), ::testing::HasSubstr("traffic pending corrupt"));
  EXPECT_THAT(err.text(), ::testing::HasSubstr("move unusable traffic pending aside"));
  // The file is unchanged and no event was sent, so the next connect meets the same file and can
  // try the move again.
  EXPECT_EQ(testing::ReadFileIfAny(PathOf()), "{not json");
  EXPECT_TRUE(events_.events().empty());
}

}  // namespace
}  // namespace vx::engine
