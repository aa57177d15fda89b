/*
 * Checks that identifiers are lower-case hex of the asked size and stay distinct even when the
 * random source fails. The fallback is checked in two steps, first the seed text and then the head
 * of its SHA-256 digest, so each can be compared with a value worked out separately.
 */
#include "telemetry/random_hex.h"

#include <gtest/gtest.h>

#include <set>

#include "base/digest.h"
#include "base/hex.h"
#include "base/random_testing.h"
#include "base/strcat.h"
#include "win/process.h"

namespace vx::telemetry {
namespace {

TEST(RandomHexTest, GivesLowerCaseHexOfTwiceTheByteCount) {
  EXPECT_TRUE(IsLowerHex(RandomHex(kSessionBytes), 16));
  EXPECT_TRUE(IsLowerHex(RandomHex(kEventIdBytes), 64));
  EXPECT_NE(RandomHex(kEventIdBytes), RandomHex(kEventIdBytes));
}

TEST(RandomHexTest, FailingRandomSourceStillGivesDistinctIdentifiers) {
  testing::ScopedRandomFailure failing;
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string id = RandomHex(kEventIdBytes);
    ASSERT_TRUE(IsLowerHex(id, 64)) << id;
    seen.insert(id);
    ASSERT_TRUE(IsLowerHex(RandomHex(kSessionBytes), 16));
  }
  EXPECT_EQ(seen.size(), 100u);
}

TEST(RandomHexTest, FallBackIsTheHeadOfTheDigestOfTimeProcessAndCounter) {
  const uint32_t pid = win::GetCurrentProcessId();
  ASSERT_NE(pid, 0u);
  const std::string seed = FallbackSeed(1700000000000000000, 1);
  EXPECT_EQ(seed, StrCat("1700000000000000000:", pid, ":1"))
      << "two processes falling back at one instant must not collide";

  auto digest = Sha256(seed);
  ASSERT_TRUE(digest.ok());
  // Eight bytes give 16 digits. Asking for 40 gives the whole 32-byte digest, 64 digits, and no
  // padding.
  EXPECT_EQ(FallbackHex(8, seed), HexEncode(digest->substr(0, 8)));
  EXPECT_EQ(FallbackHex(40, seed), HexEncode(*digest)) << "at most 32 bytes";
  // Time and process are the same here, so the counter alone must change the result.
  EXPECT_NE(FallbackHex(8, FallbackSeed(1700000000000000000, 2)), FallbackHex(8, seed));
}

}  // namespace
}  // namespace vx::telemetry
