// The TUN cleanup authority: validity, its fingerprint as a known answer
// and fresh identities.
#include "winnet/tun/tun_cleanup_authority.h"

#include <gtest/gtest.h>

#include "base/hex.h"
#include "base/random_testing.h"

namespace vx::winnet {
namespace {

// An authority's validity and its fingerprint are checked together, first by changing one field of
// a valid sample at a time, then against known digests. New identities are tested for where their
// two values come from: the generation from the given time, the attempt ID from random bytes. Such
// an identity, completed with a source and a GUID, must make a valid authority.
constexpr const char* kGuid = "6b29fc40-ca47-1067-b31d-00dd010662da";

// The GUID is braced and in upper case, unlike kGuid, so the fingerprint test can compare two
// spellings of one GUID.
TunCleanupAuthority Sample() {
  return {.source = "bypass",
          .guid = "{6B29FC40-CA47-1067-B31D-00DD010662DA}",
          .generation = 1700000000123456789,
          .attempt_id = "0123456789abcdef0123456789abcdef"};
}

TEST(TunCleanupAuthorityTest, ValidityTable) {
  struct Case {
    const char* what;
    void (*change)(TunCleanupAuthority&);
    bool valid;
  };
  const Case cases[] = {
      {"as made", [](TunCleanupAuthority&) {}, true},
      {"gateway", [](TunCleanupAuthority& a) { a.source = "gateway"; }, true},
      {"modern", [](TunCleanupAuthority& a) { a.source = "modern"; }, true},
      {"upper-case attempt",
       [](TunCleanupAuthority& a) { a.attempt_id = "0123456789ABCDEF0123456789ABCDEF"; }, true},
      {"unknown source", [](TunCleanupAuthority& a) { a.source = "Bypass"; }, false},
      {"generation 0", [](TunCleanupAuthority& a) { a.generation = 0; }, false},
      {"bad GUID", [](TunCleanupAuthority& a) { a.guid = "6b29fc40-ca47"; }, false},
      {"31 digits", [](TunCleanupAuthority& a) { a.attempt_id.pop_back(); }, false},
      {"not hex", [](TunCleanupAuthority& a) { a.attempt_id[0] = 'g'; }, false},
  };
  for (const Case& c : cases) {
    // The change is made in place, so each row needs a new sample or it would inherit the faults
    // of the rows before it.
    TunCleanupAuthority a = Sample();
    c.change(a);
    EXPECT_EQ(a.Valid(), c.valid) << c.what;
    // An invalid authority yields an empty fingerprint, not a digest of bad fields.
    EXPECT_EQ(a.Fingerprint().empty(), !c.valid) << c.what;
  }
}

TEST(TunCleanupAuthorityTest, FingerprintIsTheKnownDigestOverNormalForms) {
  // sha256("bypass|1700000000123456789|0123456789abcdef0123456789abcdef|<guid>")
  constexpr const char* kDigest =
      "bdd01277203b47f3149358c0cef26979a61e4a926bde6d38d2bc31b1c2d98ddc";
  TunCleanupAuthority a = Sample();
  EXPECT_EQ(a.Fingerprint(), kDigest);
  // Upper-case attempt and GUID give the same proof.
  a.attempt_id = "0123456789ABCDEF0123456789ABCDEF";
  // A leading space, no braces and lower case: all three differences must be gone before the hash
  // is taken.
  a.guid = std::string(" ") + kGuid;
  EXPECT_EQ(a.Fingerprint(), kDigest);
  EXPECT_EQ((TunCleanupAuthority{.source = "gateway",
                                 .guid = kGuid,
                                 .generation = 1,
                                 .attempt_id = "abcdefabcdefabcdefabcdefabcdef01"}
                 .Fingerprint()),
            "20d8ec852217810bf89f4c9ae6fa24b3c592c1bc6e154519e22c5e05844fee6e");
}

TEST(TunCleanupAuthorityTest, NewIdentityTakesTheTimeAndSixteenRandomBytes) {
  using namespace std::chrono;
  // The generation is the count of nanoseconds since the epoch, unrounded. This conversion
  // compiles only where system_clock ticks at least that finely.
  auto at = system_clock::time_point(nanoseconds(1700000000123456789));
  auto id = NewTunCleanupIdentity(at);
  ASSERT_TRUE(id.ok()) << id.error().text();
  EXPECT_EQ(id->generation, 1700000000123456789u);
  EXPECT_TRUE(IsLowerHex(id->attempt_id, 32)) << id->attempt_id;
  // Both calls get the same time and so the same generation; only the random attempt ID tells them
  // apart.
  EXPECT_NE(NewTunCleanupIdentity(at)->attempt_id, id->attempt_id);
  TunCleanupAuthority a{.source = "gateway",
                        .guid = kGuid,
                        .generation = id->generation,
                        .attempt_id = id->attempt_id};
  EXPECT_TRUE(a.Valid());
}

TEST(TunCleanupAuthorityTest, NewIdentityRefusesTheEpochAndPassesRandomFailures) {
  using namespace std::chrono;
  // The epoch itself would give generation 0, which the validity table rejects, and five seconds
  // before it the count is negative.
  for (auto at : {system_clock::time_point{}, system_clock::time_point(seconds(-5))}) {
    auto id = NewTunCleanupIdentity(at);
    ASSERT_FALSE(id.ok());
    EXPECT_EQ(id.error().text(), "invalid TUN ownership generation");
  }
  // The time passed below is a usable one, so the error can only come from the random source, and
  // its code must reach the caller unchanged.
  vx::testing::ScopedRandomFailure no_random;
  auto id = NewTunCleanupIdentity(system_clock::now());
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.error().code(), "random_failed");
}

}  // namespace
}  // namespace vx::winnet
