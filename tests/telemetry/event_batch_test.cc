/*
 * Checks how CutBatch moves events from the waiting list into one request body. It goes from the
 * oldest on, takes those of the given machine and version while the count and the body size allow,
 * and removes them from the list. What it passes over stays in its old order. The batch holds both
 * the encoded body and the original events.
 */
#include "telemetry/event_batch.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "reporter_fixture.h"

namespace vx::telemetry {
namespace {

std::deque<Event> Steps(int n) {
  std::deque<Event> out;
  for (int i = 0; i < n; ++i) out.push_back(SampleEvent("s" + std::to_string(i), i));
  return out;
}

// Takes its list as auto, so it serves both the batch's events and the waiting ones.
std::vector<std::string> StepsOf(const auto& events) {
  std::vector<std::string> out;
  for (const Event& e : events) out.push_back(e.step);
  return out;
}

// An event whose JSON is exactly `bytes` long.
Event OfSize(int n, size_t bytes) {
  Event e = SampleEvent("big", n);
  e.extra = {{"note", ""}};
  // Measured with the empty note already in place, so that key and quotes are counted and each x
  // adds exactly one byte. The wanted size must not be below this one, or the unsigned subtraction
  // wraps round.
  const size_t bare = EncodeEvent(e).size();
  e.extra["note"] = std::string(bytes - bare, 'x');
  return e;
}

// {"events":[ + the events joined by commas + ]}
size_t BodySize(const std::vector<size_t>& sizes) {
  // The empty frame has 13 bytes and n events need n - 1 commas. Two events of 10 bytes give 13 +
  // 1 + 20 = 34. The list must hold at least one size.
  size_t total = std::string(R"({"events":[]})").size() + sizes.size() - 1;
  for (size_t s : sizes) total += s;
  return total;
}

TEST(CutBatchTest, TakesTheOldestFiftyAndLeavesTheRestInOrder) {
  std::deque<Event> waiting = Steps(120);
  Batch batch = CutBatch(waiting, "m-0001", "1.9.12");
  ASSERT_EQ(batch.sent.size(), kMaxBatch);
  EXPECT_EQ(batch.sent.front().step, "s0");
  EXPECT_EQ(batch.sent.back().step, "s49");
  ASSERT_EQ(waiting.size(), 70u);
  EXPECT_EQ(waiting.front().step, "s50");

  auto body = nlohmann::json::parse(batch.body);
  ASSERT_EQ(body.size(), 1u);
  ASSERT_EQ(body["events"].size(), kMaxBatch);
  EXPECT_EQ(body["events"][0]["step"], "s0");
}

// An event that does not match is stepped over and does not end the batch: s3 is taken although s1
// and s2 before it stay.
TEST(CutBatchTest, EventsOfAnotherMachineOrVersionStayWhereTheyAre) {
  std::deque<Event> waiting = Steps(4);
  waiting[1].machine_id = "m-other";
  waiting[2].version = "1.9.11";
  Batch batch = CutBatch(waiting, "m-0001", "1.9.12");
  EXPECT_EQ(StepsOf(batch.sent), (std::vector<std::string>{"s0", "s3"}));
  EXPECT_EQ(StepsOf(waiting), (std::vector<std::string>{"s1", "s2"}));

  // An empty machine identifier matches no event here, and the list is left whole.
  std::deque<Event> none = Steps(2);
  EXPECT_TRUE(CutBatch(none, "", "1.9.12").sent.empty());
  EXPECT_EQ(none.size(), 2u);
}

TEST(CutBatchTest, BodyStaysBelowTheLimitAndSmallerLaterEventsStillJoin) {
  constexpr size_t kEach = 49000;
  // Three events of kEach, then one that brings the body to exactly the
  // limit (left behind) or one byte below it (taken), then a small one.
  for (size_t over : {0, 1}) {
    // The zero stands for the fourth event, so that its comma is counted: 13 + 3 + 147000 = 147016
    // bytes are spoken for, and the fourth event fills the rest up to the limit less `over`.
    const size_t fourth = kBatchBodyLimit - over - BodySize({kEach, kEach, kEach, 0});
    std::deque<Event> waiting = {OfSize(0, kEach), OfSize(1, kEach), OfSize(2, kEach),
                                 OfSize(3, fourth), SampleEvent("small", 4)};
    ASSERT_EQ(BodySize({kEach, kEach, kEach, fourth}), kBatchBodyLimit - over);

    Batch batch = CutBatch(waiting, "m-0001", "1.9.12");
    if (over == 0) {
      EXPECT_EQ(batch.sent.size(), 4u) << "a body of exactly the limit is too long";
      ASSERT_EQ(waiting.size(), 1u);
      // Building the event again with the same arguments gives the same identifier, which tells it
      // from the other events whose step is also "big".
      EXPECT_EQ(waiting[0].event_id, OfSize(3, fourth).event_id);
      EXPECT_EQ(batch.sent.back().step, "small");
    } else {
      EXPECT_EQ(batch.sent.size(), 4u);
      EXPECT_EQ(batch.body.size(), kBatchBodyLimit - 1);
      ASSERT_EQ(waiting.size(), 1u);
      // At one byte below the limit the body has no room left for even the small event.
      EXPECT_EQ(waiting[0].step, "small");
    }
    EXPECT_LT(batch.body.size(), kBatchBodyLimit);
  }
}

// The step alone is as long as the limit. With nothing taken, the body is empty text and not a
// frame around an empty list, and the event goes on waiting.
TEST(CutBatchTest, AnEventTooLargeForAnyBodyNeverLeaves) {
  std::deque<Event> waiting = {SampleEvent(std::string(kBatchBodyLimit, 'a'), 0)};
  Batch batch = CutBatch(waiting, "m-0001", "1.9.12");
  EXPECT_TRUE(batch.sent.empty());
  EXPECT_TRUE(batch.body.empty());
  EXPECT_EQ(waiting.size(), 1u);
}

// failure_class is dropped from the copy that goes into the body, while the batch's own event
// keeps it.
TEST(CutBatchTest, BodyCarriesTheBoundedCopyAndTheBatchTheOriginal) {
  Event e = SampleEvent("node_probe", 0);
  e.extra = {{"failure_class", "radio_off"}, {"mode", "auto"}};
  std::deque<Event> waiting = {e};
  Batch batch = CutBatch(waiting, "m-0001", "1.9.12");
  ASSERT_EQ(batch.sent.size(), 1u);
  EXPECT_EQ(batch.sent[0].extra, e.extra);
  EXPECT_EQ(nlohmann::json::parse(batch.body)["events"][0]["extra"],
            (nlohmann::json{{"mode", "auto"}}));
}

}  // namespace
}  // namespace vx::telemetry
