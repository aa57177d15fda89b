/*
 * Checks AES-256 in CBC mode against published vectors and against input it must refuse. The
 * padded calls, the bare-block calls and the calls that put a random IV in front of the ciphertext
 * share one key, and the first two also share a fixed IV, so their results are repeatable. Padding
 * is tested by encrypting chosen bytes and cutting the ciphertext short, which leaves those bytes
 * where the padding is expected. Refusals are told apart by error code, so the codes are part of
 * what these tests hold fixed.
 */
#include "base/aes_cbc.h"

#include <gtest/gtest.h>

#include <string>

#include "base/hex.h"
#include "base/random_testing.h"

namespace vx {
namespace {

// Bad hex is reported as a failure and gives an empty string, so a failed result is never
// dereferenced. The constants below call this before any test runs.
std::string Unhex(std::string_view h) {
  auto r = HexDecode(h);
  EXPECT_TRUE(r.ok()) << h;
  return r.ok() ? *r : std::string();
}

// NIST SP 800-38A, F.2.5 CBC-AES256.Encrypt (and F.2.6 Decrypt).
const std::string kKey = Unhex("603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4");
const std::string kIv = Unhex("000102030405060708090a0b0c0d0e0f");
const std::string kPlain = Unhex(
    "6bc1bee22e409f96e93d7e117393172a"
    "ae2d8a571e03ac9c9eb76fac45af8e51"
    "30c81c46a35ce411e5fbc1191a0a52ef"
    "f69f2445df4f9b17ad2b417be66c3710");
const std::string kCipher = Unhex(
    "f58c4c04d6e5f1ba779eabfb5f7bfbd6"
    "9cfc4e967edb808d679f777bc6702c7d"
    "39f23369a9d9bacfa530e26304231461"
    "b2eb05e2c39be9fcda6c19078c6a9d1b");

TEST(AesCbcTest, NistVectorsWithAPaddingBlock) {
  auto ct = Aes256CbcEncrypt(kKey, kIv, kPlain);
  ASSERT_TRUE(ct.ok()) << ct.error().text();
  ASSERT_EQ(ct->size(), 80u);  // four blocks and a whole block of padding
  // The published ciphertext covers the first 64 bytes only; the added padding block is checked by
  // the decryption that follows.
  EXPECT_EQ(HexEncode(ct->substr(0, 64)), HexEncode(kCipher));
  auto pt = Aes256CbcDecrypt(kKey, kIv, *ct);
  ASSERT_TRUE(pt.ok()) << pt.error().text();
  EXPECT_EQ(*pt, kPlain);
}

TEST(AesCbcTest, NistCiphertextWithoutPaddingIsRefused) {
  // The vector's last plaintext byte (0x10) claims 16 bytes of padding that
  // are not there.
  auto pt = Aes256CbcDecrypt(kKey, kIv, kCipher);
  // Going by the last byte alone would drop 16 bytes and return 48 as if all were well; the whole
  // run of padding bytes has to be compared.
  ASSERT_FALSE(pt.ok());
  EXPECT_EQ(pt.error().code(), "aes_bad_padding");
}

TEST(AesCbcTest, BareBlocksMatchNistVectorsBothWays) {
  auto ct = Aes256CbcEncryptBlocks(kKey, kIv, kPlain);
  ASSERT_TRUE(ct.ok()) << ct.error().text();
  EXPECT_EQ(HexEncode(*ct), HexEncode(kCipher));
  // The vector's last byte is 0x10, which the padded call would strip.
  auto pt = Aes256CbcDecryptBlocks(kKey, kIv, kCipher);
  ASSERT_TRUE(pt.ok()) << pt.error().text();
  EXPECT_EQ(*pt, kPlain);
  // Zero bytes are a whole number of blocks and succeed here, whereas the padded call refuses an
  // empty ciphertext, since padding takes at least one block.
  auto none = Aes256CbcDecryptBlocks(kKey, kIv, "");
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(*none, "");
}

TEST(AesCbcTest, BareBlocksRefusePartialBlocksAndBadKeys) {
  // Below, just below and just above one block. Without padding there is nothing to fill the gap,
  // so both directions refuse.
  for (size_t len : {1u, 15u, 17u}) {
    auto ct = Aes256CbcEncryptBlocks(kKey, kIv, std::string(len, 'x'));
    ASSERT_FALSE(ct.ok()) << len;
    EXPECT_EQ(ct.error().code(), "aes_bad_length");
    auto pt = Aes256CbcDecryptBlocks(kKey, kIv, std::string(len, 'x'));
    ASSERT_FALSE(pt.ok()) << len;
    EXPECT_EQ(pt.error().code(), "aes_bad_length");
  }
  auto bad_key = Aes256CbcDecryptBlocks(kKey.substr(1), kIv, kCipher);
  ASSERT_FALSE(bad_key.ok());
  EXPECT_EQ(bad_key.error().code(), "aes_bad_key");
}

class AesPaddingTest : public ::testing::TestWithParam<size_t> {};

TEST_P(AesPaddingTest, RoundTripsEveryLength) {
  const std::string plain(GetParam(), 'x');
  auto ct = Aes256CbcEncrypt(kKey, kIv, plain);
  ASSERT_TRUE(ct.ok());
  // Padding is never left out, so the size always grows: 15 bytes give 16, 16 give 32, and 100
  // give (6 + 1) * 16 = 112.
  EXPECT_EQ(ct->size(), (plain.size() / 16 + 1) * 16);
  auto pt = Aes256CbcDecrypt(kKey, kIv, *ct);
  ASSERT_TRUE(pt.ok()) << pt.error().text();
  EXPECT_EQ(*pt, plain);
}

INSTANTIATE_TEST_SUITE_P(Lengths, AesPaddingTest, ::testing::Values(0, 1, 15, 16, 17, 31, 32, 100));

struct BadPaddingCase {
  const char* name;
  std::string last_block;  // the final plaintext block as decrypted
};

class AesBadPaddingTest : public ::testing::TestWithParam<BadPaddingCase> {};

TEST_P(AesBadPaddingTest, Refuses) {
  // CBC prefixes are valid ciphertexts: encrypting a block and dropping the
  // padding block makes a ciphertext whose decrypted last block is ours.
  const std::string& block = GetParam().last_block;
  // The block must be full. A shorter one would get its padding inside the first 16 bytes, and the
  // cut below would leave a valid message.
  ASSERT_EQ(block.size(), 16u);
  auto ct = Aes256CbcEncrypt(kKey, kIv, block);
  ASSERT_TRUE(ct.ok());
  auto pt = Aes256CbcDecrypt(kKey, kIv, ct->substr(0, 16));
  ASSERT_FALSE(pt.ok());
  EXPECT_EQ(pt.error().code(), "aes_bad_padding");
}

// A count of 0, a count of 17 that exceeds the block, a 2 preceded by a 1, and a 3 with only two
// 3s behind it. The zero is appended as a char, because a string literal would end at it and add
// nothing.
INSTANTIATE_TEST_SUITE_P(
    Cases, AesBadPaddingTest,
    ::testing::Values(BadPaddingCase{"zero", std::string(15, 'A') + '\x00'},
                      BadPaddingCase{"seventeen", std::string(15, 'A') + '\x11'},
                      BadPaddingCase{"unequal_bytes", std::string(14, 'A') + "\x01\x02"},
                      BadPaddingCase{"short_run", std::string(13, 'A') + "\x01\x03\x03"}),
    [](const auto& p) { return std::string(p.param.name); });

// The counterpart to the refusals above: with three 3s the same cut ciphertext decrypts to the 13
// letters, so it is the padding bytes and not the cutting that is refused.
TEST(AesCbcTest, GoodPaddingInTheSameConstructionIsAccepted) {
  auto ct = Aes256CbcEncrypt(kKey, kIv, std::string(13, 'A') + "\x03\x03\x03");
  ASSERT_TRUE(ct.ok());
  auto pt = Aes256CbcDecrypt(kKey, kIv, ct->substr(0, 16));
  ASSERT_TRUE(pt.ok());
  EXPECT_EQ(*pt, std::string(13, 'A'));
}

struct ArgCase {
  const char* name;
  size_t key, iv, ciphertext;
  std::string_view code;
};

class AesArgumentTest : public ::testing::TestWithParam<ArgCase> {};

TEST_P(AesArgumentTest, RefusesBadSizes) {
  const auto& tc = GetParam();
  auto pt = Aes256CbcDecrypt(std::string(tc.key, 'k'), std::string(tc.iv, 'i'),
                             std::string(tc.ciphertext, 'c'));
  ASSERT_FALSE(pt.ok());
  EXPECT_EQ(pt.error().code(), tc.code);
  // Encryption is tried only for key and IV sizes, since it takes plaintext of any length and has
  // no matching length error.
  if (tc.code == "aes_bad_key") {
    auto ct = Aes256CbcEncrypt(std::string(tc.key, 'k'), std::string(tc.iv, 'i'), "x");
    ASSERT_FALSE(ct.ok());
    EXPECT_EQ(ct.error().code(), tc.code);
  }
}

// A wrong IV size is reported under the key's code, as short_iv shows.
INSTANTIATE_TEST_SUITE_P(Cases, AesArgumentTest,
                         ::testing::Values(ArgCase{"short_key", 31, 16, 16, "aes_bad_key"},
                                           ArgCase{"aes128_key", 16, 16, 16, "aes_bad_key"},
                                           ArgCase{"short_iv", 32, 15, 16, "aes_bad_key"},
                                           ArgCase{"empty_ciphertext", 32, 16, 0, "aes_bad_length"},
                                           ArgCase{"partial_block", 32, 16, 17, "aes_bad_length"}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(AesCbcTest, RandomIvIsPrefixedAndFresh) {
  auto a = Aes256CbcEncryptRandomIv(kKey, "secret config");
  auto b = Aes256CbcEncryptRandomIv(kKey, "secret config");
  ASSERT_TRUE(a.ok());
  ASSERT_TRUE(b.ok());
  // 16 bytes of IV, then the 13 bytes of text padded to one block.
  EXPECT_EQ(a->size(), 32u);
  EXPECT_NE(*a, *b);
  auto pt = Aes256CbcDecryptIvPrefixed(kKey, *a);
  ASSERT_TRUE(pt.ok()) << pt.error().text();
  EXPECT_EQ(*pt, "secret config");
  // Five bytes cannot even hold the IV, which must be noticed before it is split off.
  auto short_data = Aes256CbcDecryptIvPrefixed(kKey, "short");
  ASSERT_FALSE(short_data.ok());
  EXPECT_EQ(short_data.error().code(), "aes_bad_length");
}

TEST(AesCbcTest, RandomIvFailureIsAnError) {
  // Has to be alive during the call: random bytes fail while it is in scope, and encryption must
  // then report that instead of going on with an IV that was not drawn.
  vx::testing::ScopedRandomFailure fail;
  auto ct = Aes256CbcEncryptRandomIv(kKey, "x");
  ASSERT_FALSE(ct.ok());
  EXPECT_TRUE(HasCode(ct.error(), "random_failed"));
}

TEST(AesCbcTest, WrongKeyIsDetectedAsPaddingOrGarbage) {
  auto ct = Aes256CbcEncrypt(kKey, kIv, "hello world");
  ASSERT_TRUE(ct.ok());
  std::string other = kKey;
  other[0] ^= 1;
  auto pt = Aes256CbcDecrypt(other, kIv, *ct);
  // Padding is no proof of the key. Garbage that happens to end in a valid run, such as a single
  // 0x01, decrypts without an error, so either outcome is accepted as long as the text does not
  // come back.
  EXPECT_TRUE(!pt.ok() || *pt != "hello world");
}

}  // namespace
}  // namespace vx
