// Which relay thread carries which flows: the window verdicts and the
// choices of placement, spreading and merging, as tables.
#include "proxyengine/relay_placement.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace vx::proxyengine {
namespace {

using std::chrono::microseconds;
using ::testing::ElementsAre;
using ::testing::Optional;

TEST(RelayPlacementTest, AWindowIsSaturatedOnlyWhenBusyAndLeavingBytesBehind) {
  struct Case {
    const char* name;
    RelayWindow window;
    RelayVerdict verdict;
  } cases[] = {
      {"never waited, every turn left bytes",
       {microseconds(5000), microseconds(0), 40, 40},
       RelayVerdict::kSaturated},
      {"waited a twentieth, half the turns left bytes",
       {microseconds(5000), microseconds(250), 40, 20},
       RelayVerdict::kSaturated},
      // Flows paced by their peers: busy, but each turn moved all there was.
      {"never waited, nothing left behind",
       {microseconds(5000), microseconds(0), 40, 0},
       RelayVerdict::kKeep},
      {"never waited, a third of the turns left bytes",
       {microseconds(5000), microseconds(0), 30, 10},
       RelayVerdict::kKeep},
      {"waited a fifth", {microseconds(5000), microseconds(1000), 40, 40}, RelayVerdict::kKeep},
      {"waited most of it", {microseconds(5000), microseconds(4000), 3, 0}, RelayVerdict::kCalm},
      {"asleep for a second",
       {microseconds(1000000), microseconds(999000), 1, 0},
       RelayVerdict::kCalm},
      // A wait that outlasted what the window measured is all waiting.
      {"slept more than elapsed",
       {microseconds(5000), microseconds(6000), 1, 1},
       RelayVerdict::kCalm},
      {"no turn at all", {microseconds(5000), microseconds(0), 0, 0}, RelayVerdict::kKeep},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(JudgeWindow(c.window), c.verdict) << c.name;
  }
  EXPECT_EQ(BusyPermille({microseconds(5000), microseconds(1000), 1, 0}), 800);
  EXPECT_EQ(BusyPermille({}), 0);
}

RelayThreadLoad Free(std::size_t carried, int busy = 100) {
  return {.carried = carried, .busy_permille = busy};
}
RelayThreadLoad Saturated(std::size_t carried) {
  return {.saturated = true, .carried = carried, .busy_permille = 1000};
}
RelayThreadLoad Claimed(std::size_t carried) { return {.claimed = true, .carried = carried}; }

TEST(RelayPlacementTest, ANewFlowGoesToTheFirstThreadWithTimeToSpare) {
  const RelayThreadLoad first_free[] = {Free(40), Free(0), Free(0)};
  EXPECT_EQ(PlaceFlow(first_free), 0u);
  const RelayThreadLoad second_free[] = {Saturated(8), Free(30), Free(0)};
  EXPECT_EQ(PlaceFlow(second_free), 1u);
  // A claimed thread takes new flows as well: it is not saturated.
  const RelayThreadLoad claimed[] = {Saturated(8), Claimed(2)};
  EXPECT_EQ(PlaceFlow(claimed), 1u);
  const RelayThreadLoad all_saturated[] = {Saturated(9), Saturated(3), Saturated(7)};
  EXPECT_EQ(PlaceFlow(all_saturated), 1u);
}

TEST(RelayPlacementTest, ASaturatedThreadSpreadsToThreadsWithTimeTheLeastCarryingFirst) {
  const RelayThreadLoad threads[] = {Saturated(64), Free(5), Saturated(8),
                                     Claimed(0),    Free(0), Free(5)};
  EXPECT_THAT(SpreadTargets(threads, 0), ElementsAre(4u, 1u, 5u));
  const RelayThreadLoad alone[] = {Saturated(64), Saturated(1)};
  EXPECT_TRUE(SpreadTargets(alone, 0).empty());
}

TEST(RelayPlacementTest, ACalmThreadMergesIntoAnEarlierOneThatCanTakeItsLoad) {
  const RelayThreadLoad threads[] = {Free(10, 500), Free(3, 150), Free(6, 200), Free(2, 100)};
  // 500 + 200 is a whole thread's worth too close: thread 1 takes them.
  EXPECT_THAT(MergeTarget(threads, 2), Optional(1u));
  EXPECT_THAT(MergeTarget(threads, 3), Optional(0u));
  EXPECT_EQ(MergeTarget(threads, 0), std::nullopt);  // nothing before the first
  const RelayThreadLoad busy_before[] = {Saturated(4), Claimed(1), Free(1, 650), Free(1, 100)};
  EXPECT_EQ(MergeTarget(busy_before, 3), std::nullopt);
}

}  // namespace
}  // namespace vx::proxyengine
