/*
 * Checks the random byte source and the hex identifiers made from it, including what both report
 * when the source fails. ScopedRandomFailure forces that failure for as long as it is in scope,
 * and RandomHexId has to hand the same error code on to its caller.
 */
#include "base/random.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/hex.h"
#include "base/ids.h"
#include "base/random_testing.h"

namespace vx {
namespace {

TEST(RandomBytesTest, GivesTheAskedNumberOfFreshBytes) {
  auto a = RandomBytes(32);
  auto b = RandomBytes(32);
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  EXPECT_EQ(a->size(), 32u);
  // Two fair 32-byte draws are equal with a chance of 1 in 2^256, so a match means repeated
  // output.
  EXPECT_NE(*a, *b);
  auto none = RandomBytes(0);
  ASSERT_TRUE(none.ok());
  EXPECT_TRUE(none->empty());
}

TEST(RandomBytesTest, FailureHookIsProcessWideAndNests) {
  {
    vx::testing::ScopedRandomFailure outer;
    auto here = RandomBytes(8);
    ASSERT_FALSE(here.ok());
    EXPECT_EQ(here.error().code(), "random_failed");
    Result<std::string> there = MakeError("unset");
    // The draw on a second thread shows that the failure is not thread-local; join completes
    // before the result is read.
    std::thread([&there] { there = RandomBytes(8); }).join();
    EXPECT_FALSE(there.ok());
    {
      vx::testing::ScopedRandomFailure inner;
      EXPECT_FALSE(RandomBytes(1).ok());
    }
    EXPECT_FALSE(RandomBytes(1).ok());  // the outer scope still holds
  }
  EXPECT_TRUE(RandomBytes(1).ok());
}

class RandomHexIdTest : public ::testing::TestWithParam<size_t> {};

TEST_P(RandomHexIdTest, LowerCaseHexOfTheAskedLength) {
  auto a = RandomHexId(GetParam());
  auto b = RandomHexId(GetParam());
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  EXPECT_TRUE(IsLowerHex(*a, GetParam())) << *a;
  EXPECT_NE(*a, *b);
}

INSTANTIATE_TEST_SUITE_P(Sizes, RandomHexIdTest, ::testing::Values(kHexId16, kHexId32, kHexId64));

TEST(RandomHexIdTest, RefusesOddOrEmptyLengths) {
  // A byte makes two hex digits, so 15 would end in half a byte. 2048 is even, so its refusal
  // shows that there is an upper limit too.
  for (size_t n : {0, 15, 2048}) {
    auto id = RandomHexId(n);
    ASSERT_FALSE(id.ok()) << n;
    EXPECT_EQ(id.error().code(), "invalid_argument");
  }
}

TEST(RandomHexIdTest, PassesOnRandomFailure) {
  vx::testing::ScopedRandomFailure fail;
  auto id = RandomHexId(kHexId32);
  ASSERT_FALSE(id.ok());
  EXPECT_TRUE(HasCode(id.error(), "random_failed"));
}

}  // namespace
}  // namespace vx
