/*
 * Checks Sha256 and HmacSha256 against published test vectors, and ConstantTimeEqual on strings
 * that differ in content or length. The digests are raw bytes, so the tests pass them through
 * HexEncode and compare lower-case hex text. Inputs are held as std::string, which carries
 * arbitrary bytes with their length.
 */
#include "base/digest.h"

#include <gtest/gtest.h>

#include <string>

#include "base/hex.h"

namespace vx {
namespace {

// Turns hex text into raw bytes for keys that are awkward to write as literals. Bad input records
// a test failure and gives an empty string, so the caller never dereferences a failed result.
std::string Unhex(std::string_view h) {
  auto r = HexDecode(h);
  EXPECT_TRUE(r.ok()) << h;
  return r.ok() ? *r : std::string();
}

struct ShaCase {
  const char* name;
  std::string data;
  // Must be in lower case, as HexEncode writes it and the comparison is exact.
  std::string want_hex;
};

class Sha256Test : public ::testing::TestWithParam<ShaCase> {};

TEST_P(Sha256Test, KnownAnswers) {
  auto got = Sha256(GetParam().data);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(HexEncode(*got), GetParam().want_hex);
}

// The inputs cover different amounts of padding. "two_blocks" has 56 bytes; the padding byte and
// the 8-byte length bring it to 65, one more than a 64-byte block holds, so a second block is
// needed. The million bytes fill 15625 blocks exactly, and the padding then takes a block of its
// own.
INSTANTIATE_TEST_SUITE_P(
    Fips180, Sha256Test,
    ::testing::Values(
        ShaCase{"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        ShaCase{"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        ShaCase{"two_blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
                "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        ShaCase{"million_a", std::string(1000000, 'a'),
                "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"}),
    [](const auto& p) { return std::string(p.param.name); });

struct HmacCase {
  const char* name;
  // Keys come shorter and longer than the 64-byte block of SHA-256. HMAC pads a short key with
  // zeros but hashes a longer one first, so the 131-byte keys take a different path from the
  // 20-byte ones.
  std::string key, data, want_hex;
};

class HmacSha256Test : public ::testing::TestWithParam<HmacCase> {};

TEST_P(HmacSha256Test, Rfc4231Vectors) {
  auto got = HmacSha256(GetParam().key, GetParam().data);
  ASSERT_TRUE(got.ok()) << got.error().text();
  EXPECT_EQ(HexEncode(*got), GetParam().want_hex);
}

// RFC 4231 section 4 (test case 5 is a truncated output and is left out).
INSTANTIATE_TEST_SUITE_P(
    Rfc4231, HmacSha256Test,
    ::testing::Values(
        HmacCase{"case1", std::string(20, '\x0b'), "Hi There",
                 "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
        HmacCase{"case2", "Jefe", "what do ya want for nothing?",
                 "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
        HmacCase{"case3", std::string(20, '\xaa'), std::string(50, '\xdd'),
                 "773ea91e36800e46854db8ebd09181a72959098b3ef8c122d9635514ced565fe"},
        HmacCase{"case4", Unhex("0102030405060708090a0b0c0d0e0f10111213141516171819"),
                 std::string(50, '\xcd'),
                 "82558a389a443c0ea4cc819899f2083a85f0faa3e578f8077a2e3ff46729665b"},
        HmacCase{"case6", std::string(131, '\xaa'),
                 "Test Using Larger Than Block-Size Key - Hash Key First",
                 "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
        HmacCase{"case7", std::string(131, '\xaa'),
                 "This is a test using a larger than block-size key and a larger than "
                 "block-size data. The key needs to be hashed before being used by the HMAC "
                 "algorithm.",
                 "9b09ffa71b942fcb27635fbcd5b0e944bfdc63644f0713938a7f51535c3a35e2"},
        HmacCase{"empty_key", "", "",
                 "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(ConstantTimeEqualTest, ComparesContentsAndLengths) {
  EXPECT_TRUE(ConstantTimeEqual("", ""));
  EXPECT_TRUE(ConstantTimeEqual("token", "token"));
  // The difference is in the last byte, so a comparison that stopped early would miss it.
  EXPECT_FALSE(ConstantTimeEqual("token", "tokeN"));
  EXPECT_FALSE(ConstantTimeEqual("token", "token2"));
  EXPECT_FALSE(ConstantTimeEqual("", "x"));
  // The explicit length of 3 keeps the zero byte and what follows; built from the bare literal,
  // the string would end after "a".
  EXPECT_TRUE(ConstantTimeEqual(std::string("a\0b", 3), std::string("a\0b", 3)));
  // Differs only behind the zero byte, so a comparison that treated the data as C strings would
  // call these equal.
  EXPECT_FALSE(ConstantTimeEqual(std::string("a\0b", 3), std::string("a\0c", 3)));
}

}  // namespace
}  // namespace vx
