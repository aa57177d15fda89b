// Usage reports against the development service's ledger: the growth in
// pieces of at most 1 GiB, each written before it is sent and resent under
// the same identifier until acknowledged.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "traffic_fixture.h"
#include "win/sim/core/testing.h"

namespace vx::engine {
namespace {

using devservice::RouteScript;

// Follows reported growth through the places it shows up: the pending file, the service's ledger
// and the emitted events. The tests capture a baseline, raise `total_` and call `Report`, where a
// true `Error` means failure, so `EXPECT_TRUE` on a report expects it to fail. A scripted bad
// reply leaves the record on disk to be read, and the next `Report` then has to settle it. The
// remaining tests cover leftovers, counter resets, failed writes, failed reads and the lock
// between concurrent calls.
TEST_F(TrafficTest, AGrowthOfExactly1GiBIsOneReportWithoutRemainingBytes) {
  auto t = Make();
  ASSERT_FALSE(t->CaptureBaseline(Context()));
  total_ = kGiB;
  service_->Script(kTrafficUreportPath, {.status = 503});  // keeps it pending, to be read
  EXPECT_TRUE(t->Report(Context()));
  auto file = FileJson(PathOf());
  ASSERT_TRUE(file);
  EXPECT_EQ((*file)["bytes"], kGiB);
  EXPECT_FALSE(file->contains("remaining_bytes"));

  ASSERT_FALSE(t->Report(Context()));
  ASSERT_EQ(Ledger().size(), 1u);
  EXPECT_EQ(Ledger()[0].bytes, kGiB);
  EXPECT_EQ(Ledger()[0].request_id, (*file)["request_id"]);
  EXPECT_FALSE(FileJson(PathOf()));
}

TEST_F(TrafficTest, OneByteMoreGoesAsASecondPieceUnderANewIdentifier) {
  auto t = Make();
  ASSERT_FALSE(t->CaptureBaseline(Context()));
  total_ = kGiB + 1;
  service_->Script(kTrafficUreportPath, {.status = 503});
  EXPECT_TRUE(t->Report(Context()));
  auto first = FileJson(PathOf());
  ASSERT_TRUE(first);
  EXPECT_EQ((*first)["bytes"], kGiB);
  // The growth of 1 GiB + 1 is cut into 1 GiB for this piece and 1 byte still owed, which the file
  // keeps beside the piece.
  EXPECT_EQ((*first)["remaining_bytes"], 1);

  // One call settles both: it resends the pending piece, then sends the last byte.
  ASSERT_FALSE(t->Report(Context()));
  auto ledger = Ledger();
  ASSERT_EQ(ledger.size(), 2u);
  EXPECT_EQ(ledger[0].bytes, kGiB);
  EXPECT_EQ(ledger[0].request_id, (*first)["request_id"]);
  EXPECT_EQ(ledger[1].bytes, 1);
  EXPECT_NE(ledger[1].request_id, ledger[0].request_id);
  EXPECT_FALSE(FileJson(PathOf()));

  // Both pieces moved the baseline: nothing more is owed.
  ASSERT_FALSE(t->Report(Context()));
  EXPECT_EQ(Ledger().size(), 2u);
}

TEST_F(TrafficTest, ATotalBelowTheBaselineSendsNothingAndLowersIt) {
  total_ = 1000;
  auto t = Make();
  ASSERT_FALSE(t->CaptureBaseline(Context()));
  // 400 is below the baseline of 1000, so there is no growth to send and 400 becomes the new
  // baseline.
  total_ = 400;  // the proxy engine's counters started again
  ASSERT_FALSE(t->Report(Context()));
  EXPECT_TRUE(SentIds().empty());
  total_ = 450;
  ASSERT_FALSE(t->Report(Context()));
  ASSERT_EQ(Ledger().size(), 1u);
  // 450 - 400 = 50. Had the baseline stayed at 1000, this growth would have gone unreported.
  EXPECT_EQ(Ledger()[0].bytes, 50);
}

TEST_F(TrafficTest, ALeftoverOfTheRunningVersionGoesFirstUnderItsOwnIdentifier) {
  // The 500 bytes stand for usage of an earlier run, which the baseline of 1000 below knows
  // nothing about.
  TrafficPending left = Record(500);
  Plant(left, PathOf());
  total_ = 1000;
  auto t = Make();
  ASSERT_FALSE(t->CaptureBaseline(Context()));
  EXPECT_TRUE(SentIds().empty());  // not at the baseline

  total_ = 1200;
  ASSERT_FALSE(t->Report(Context()));
  auto ledger = Ledger();
  ASSERT_EQ(ledger.size(), 2u);
  EXPECT_EQ(ledger[0].request_id, left.request_id);
  EXPECT_EQ(ledger[0].bytes, 500);
  // 1200 - 1000 = 200. Moving the baseline by the leftover's 500 would have put it at 1500, above
  // the total, and lost this growth.
  EXPECT_EQ(ledger[1].bytes, 200);  // the leftover did not move the baseline
  EXPECT_FALSE(FileJson(PathOf()));
  auto events = events_.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].delta, 500);
  // The event carries the total read for this report, though its delta comes from the older
  // record.
  EXPECT_EQ(events[0].total, 1200);
  EXPECT_TRUE(events[0].ok);
}

TEST_F(TrafficTest, AnAcknowledgementThatFailsItsChecksIsResentUnderTheSameIdentifier) {
  auto t = Make();
  ASSERT_FALSE(t->CaptureBaseline(Context()));
  total_ = 300;
  // The request reaches the ledger, but the altered reply is not accepted as an acknowledgement,
  // so the client cannot know that it was booked.
  service_->Script(kTrafficUreportPath, {.set = R"({"status":"OK"})"});
  Error err = t->Report(Context());
  ASSERT_TRUE(err);
  ASSERT_TRUE(FileJson(PathOf()));

  ASSERT_FALSE(t->Report(Context()));
  auto ids = SentIds();
  ASSERT_EQ(ids.size(), 2u);
  EXPECT_EQ(ids[0], ids[1]);
  ASSERT_EQ(Ledger().size(), 1u);
  // Both sends met in one entry: the first was booked and the second counted as a repeat, so the
  // 300 bytes are charged once.
  EXPECT_EQ(Ledger()[0].repeats, 1);

  auto events = events_.events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_FALSE(events[0].ok);
  EXPECT_EQ(events[0].code, "ureport_error");
  EXPECT_EQ(events[0].message, err.text());
  EXPECT_EQ(events[0].delta, 300);
  EXPECT_FALSE(events[0].deduplicated);
  EXPECT_TRUE(events[1].ok);
  // The resend counts as a success even though the service had the record already; the flag is
  // what tells the two apart.
  EXPECT_TRUE(events[1].deduplicated);
}

TEST_F(TrafficTest, ARecordThatReachedTheFileButWasNotSecuredIsStillSent) {
  auto t = Make();
  ASSERT_FALSE(t->CaptureBaseline(Context()));
  total_ = 300;
  // The last step of the write, securing the file in place, fails once.
  win::sim::InjectFault({.function = "GetFileAttributesW", .argument = PathOf(), .error = 5});
  Error err = t->Report(Context());
  EXPECT_THAT(err.text(), ::testing::StartsWith("persist traffic pending before send: "));
  auto placed = FileJson(PathOf());
  ASSERT_TRUE(placed);
  // The failed write stops the send, although the record is already in place under its final name.
  EXPECT_TRUE(SentIds().empty());

  // The record on disk goes first, then the growth since; nothing is lost.
  total_ = 500;
  ASSERT_FALSE(t->Report(Context()));
  auto ledger = Ledger();
  ASSERT_EQ(ledger.size(), 2u);
  EXPECT_EQ(ledger[0].request_id, (*placed)["request_id"]);
  EXPECT_EQ(ledger[0].bytes, 300);
  // 500 - 300 = 200. Unlike a leftover from before the baseline, this record belongs to growth
  // since the baseline, so it counts against the total.
  EXPECT_EQ(ledger[1].bytes, 200);
  EXPECT_FALSE(FileJson(PathOf()));
}

TEST_F(TrafficTest, AReportBeforeTheBaselineIsRefused) {
  auto t = Make();
  Error err = t->Report(Context());
  EXPECT_EQ(err.text(), "traffic baseline not captured");
  EXPECT_TRUE(SentIds().empty());
}

TEST_F(TrafficTest, AFailedTotalsReadFailsTheBaselineAndTheReport) {
  TrafficAccountingConfig c = Config();
  c.read_total = [](const Context&, std::string_view) -> Result<TrafficTotals> {
    return MakeError("clash api /connections: http 500");
  };
  auto t = Make(std::move(c));
  EXPECT_EQ(t->CaptureBaseline(Context()).text(), "clash api /connections: http 500");
  // The failed read left no baseline, so the report stops at that check and does not return the
  // read's own error.
  EXPECT_EQ(t->Report(Context()).text(), "traffic baseline not captured");
}

TEST_F(TrafficTest, TheGateWaitsOnlyAsLongAsTheCallersContext) {
  TrafficAccountingConfig c = Config();
  std::promise<void> entered;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  c.read_total = [&](const Context&, std::string_view) -> Result<TrafficTotals> {
    // A promise can be set only once, so a second read would throw. The report below must
    // therefore give up before it reads.
    entered.set_value();
    released.wait();
    return TrafficTotals{};
  };
  auto t = Make(std::move(c));
  // The thread joins when it is destroyed. `release_on_exit` is declared after it and so destroyed
  // first, which frees the read before the join; in the other order the test would hang, also when
  // an assertion returns early.
  std::jthread baseline([&] { (void)t->CaptureBaseline(Context()); });
  struct Release {
    std::promise<void>& p;
    ~Release() { p.set_value(); }
  } release_on_exit{release};
  // Waits until the baseline is inside its read, so the report cannot get to the gate first.
  ASSERT_EQ(entered.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);

  // The baseline holds the gate while its read waits.
  auto [ctx, cancel] = WithTimeout(Context(), std::chrono::milliseconds(20));
  // The result is the deadline and not the missing baseline, which shows that the gate is waited
  // for before that check.
  EXPECT_TRUE(Is(t->Report(ctx), DeadlineExceeded()));
}

}  // namespace
}  // namespace vx::engine
