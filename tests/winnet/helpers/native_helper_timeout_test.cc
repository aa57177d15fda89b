// The child's time limit: the default without a deadline, otherwise what
// remains less the parent's margin (250 ms, or half of what remains up to
// 250 ms), never above the default.
#include "winnet/helpers/native_helper_timeout.h"

#include <gtest/gtest.h>

namespace vx::winnet {
namespace {

using std::chrono::microseconds;
using std::chrono::milliseconds;
using std::chrono::seconds;

TEST(NativeHelperTimeoutTest, Arithmetic) {
  struct Case {
    std::optional<SteadyDuration> remaining;
    milliseconds default_limit;
    std::optional<milliseconds> limit;  // nullopt: deadline exceeded
  };
  const Case cases[] = {
      {std::nullopt, milliseconds(3000), milliseconds(3000)},
      {std::nullopt, milliseconds(8000), milliseconds(8000)},
      {seconds(60), milliseconds(4000), milliseconds(4000)},
      {milliseconds(4100), milliseconds(4000), milliseconds(3850)},
      {milliseconds(300), milliseconds(3000), milliseconds(50)},
      // The switch is at 250 ms remaining: just above it the margin is
      // whole (leaving under a millisecond here), at it the margin is half.
      {microseconds(250500), milliseconds(3000), std::nullopt},
      {milliseconds(251), milliseconds(3000), milliseconds(1)},
      {milliseconds(250), milliseconds(3000), milliseconds(125)},
      {milliseconds(200), milliseconds(3000), milliseconds(100)},
      {microseconds(2900), milliseconds(3000), milliseconds(1)},
      {milliseconds(2), milliseconds(3000), milliseconds(1)},
      {microseconds(1500), milliseconds(3000), std::nullopt},
      {milliseconds(1), milliseconds(3000), std::nullopt},
      {milliseconds(0), milliseconds(3000), std::nullopt},
      {milliseconds(-20), milliseconds(3000), std::nullopt},
  };
  for (const Case& c : cases) {
    auto limit = NativeHelperSelfTimeoutFor(c.remaining, c.default_limit);
    const auto label = c.remaining ? std::to_string(c.remaining->count()) + " ns" : "none";
    if (!c.limit) {
      ASSERT_FALSE(limit.ok()) << label;
      EXPECT_TRUE(Is(limit.error(), DeadlineExceeded())) << label;
    } else {
      ASSERT_TRUE(limit.ok()) << label;
      EXPECT_EQ(*limit, *c.limit) << label;
    }
  }
}

TEST(NativeHelperTimeoutTest, TakesTheContextsDeadline) {
  EXPECT_EQ(*NativeHelperSelfTimeout(Context::Background(), milliseconds(4000)),
            milliseconds(4000));
  auto [ctx, cancel] = WithTimeout(Context::Background(), seconds(30));
  EXPECT_EQ(*NativeHelperSelfTimeout(ctx, milliseconds(4000)), milliseconds(4000));
  auto [near, cancel_near] = WithTimeout(Context::Background(), milliseconds(300));
  auto limit = NativeHelperSelfTimeout(near, milliseconds(3000));
  ASSERT_TRUE(limit.ok());
  EXPECT_LE(*limit, milliseconds(50));
  EXPECT_GE(*limit, milliseconds(1));
}

}  // namespace
}  // namespace vx::winnet
