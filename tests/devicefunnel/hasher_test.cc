/*
 * Pins down how a 32-byte salt and a MAC address become a short hex hash. The salt is checked once
 * in Hasher::New, and the address is parsed and checked on each HashMAC call, so bad input comes
 * back as an error and never as a hash. Fixed expected values guard the result itself, and the
 * other tests cover spelling, refusal and the effect of the salt.
 */
#include "devicefunnel/hasher.h"

#include <gtest/gtest.h>

#include <numeric>
#include <string>

namespace vx::devicefunnel {
namespace {

std::shared_ptr<const Hasher> CountingSaltHasher() {
  std::string salt(kSaltSize, '\0');
  // Fills the salt with the bytes 0, 1, 2 up to 31, which makes the expected hashes below
  // constants.
  std::iota(salt.begin(), salt.end(), 0);
  auto h = Hasher::New(salt);
  EXPECT_TRUE(h.ok());
  return *h;
}

TEST(HasherTest, KnownAnswerForFixedSaltAndAddress) {
  auto h = CountingSaltHasher();
  // The result is 16 lowercase hex digits, which is 8 bytes. Any change to the hashing breaks
  // these two values.
  EXPECT_EQ(h->HashMAC("00:1a:2b:3c:4d:5e").value(), "064d75ea66cb3bb1");
  EXPECT_EQ(h->HashMAC("02:00:00:00:00:01").value(), "07a342996ad1e3bd");
}

TEST(HasherTest, EveryTextFormOfOneAddressGivesOneHash) {
  auto h = CountingSaltHasher();
  // Colons, dashes and dotted groups of four, in either case, are reduced to the same six bytes
  // before hashing.
  for (const char* form : {"00:1a:2b:3c:4d:5e", "00-1A-2B-3C-4D-5E", "001a.2b3c.4d5e",
                           "001A.2B3C.4D5E", "00:1A:2b:3C:4d:5E"}) {
    auto got = h->HashMAC(form);
    ASSERT_TRUE(got.ok()) << form << ": " << got.error().text();
    EXPECT_EQ(*got, "064d75ea66cb3bb1") << form;
  }
}

TEST(HasherTest, RefusesWhatIsNotOneClientAddress) {
  auto h = CountingSaltHasher();
  // Multicast is the lowest bit of the first byte: 01 has it set and is refused, while 02 has it
  // clear and is hashed above. Blanks are not trimmed either.
  for (const char* bad : {
           "01:00:5e:00:00:fb",        // multicast
           "ff:ff:ff:ff:ff:ff",        // broadcast
           "00:00:00:00:00:00",        // all zero
           "00:1a:2b:3c:4d:5e:6f:70",  // 8 bytes
           "00:1a:2b:3c:4d",           // 5 bytes
           "00:1a-2b:3c:4d:5e",        // mixed separators
           "00:1a:2b:3c:4d:5g",        // not hex
           "001a2b3c4d5e",             // no separators
           "",
           " 00:1a:2b:3c:4d:5e",
       }) {
    auto got = h->HashMAC(bad);
    ASSERT_FALSE(got.ok()) << bad;
    EXPECT_EQ(got.error().text(), "invalid device address") << bad;
  }
}

TEST(HasherTest, DifferentSaltsGiveDifferentHashes) {
  auto a = Hasher::New(std::string(kSaltSize, 'a'));
  auto b = Hasher::New(std::string(kSaltSize, 'b'));
  ASSERT_TRUE(a.ok() && b.ok());
  EXPECT_NE((*a)->HashMAC("02:00:00:00:00:01").value(), (*b)->HashMAC("02:00:00:00:00:01").value());
}

TEST(HasherTest, SaltMustBeExactly32Bytes) {
  // 31 and 33 sit right beside the only accepted length, so padding or cutting a salt would show.
  for (std::size_t n : {0, 16, 31, 33}) {
    auto h = Hasher::New(std::string(n, 'x'));
    ASSERT_FALSE(h.ok()) << n;
    EXPECT_EQ(h.error().text(), "device salt must be exactly 32 bytes");
  }
}

TEST(HasherTest, AbsentHasherIsUnavailable) {
  // The free function accepts a null hasher and reports it as an error, so callers need no check
  // of their own.
  auto got = HashMAC(nullptr, "02:00:00:00:00:01");
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().text(), "device hasher is unavailable");
}

}  // namespace
}  // namespace vx::devicefunnel
