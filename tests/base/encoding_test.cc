/*
 * Checks the Base64 and hex codecs in both directions and their strictness towards malformed text.
 * Valid cases compare encoded text with fixed strings and decode it back to the same bytes.
 * Invalid cases must give an error with the codec's own code, so no sloppy spelling of a value is
 * accepted.
 */
#include <gtest/gtest.h>

#include <string>

#include "base/base64.h"
#include "base/hex.h"

namespace vx {
namespace {

// --- Base64 (RFC 4648 section 10) -----------------------------------------

struct B64Case {
  // The same bytes in padded and in unpadded form; the two texts are equal when the length is a
  // multiple of three.
  std::string plain, std_text, raw_std;
};

class Base64VectorTest : public ::testing::TestWithParam<B64Case> {};

TEST_P(Base64VectorTest, Rfc4648) {
  const auto& tc = GetParam();
  EXPECT_EQ(Base64Encode(tc.plain), tc.std_text);
  EXPECT_EQ(Base64Encode(tc.plain, Base64Encoding::kRawStd), tc.raw_std);
  auto a = Base64Decode(tc.std_text);
  ASSERT_TRUE(a.ok()) << a.error().text();
  EXPECT_EQ(*a, tc.plain);
  auto b = Base64Decode(tc.raw_std, Base64Encoding::kRawStd);
  ASSERT_TRUE(b.ok()) << b.error().text();
  EXPECT_EQ(*b, tc.plain);
}

INSTANTIATE_TEST_SUITE_P(Rfc4648, Base64VectorTest,
                         ::testing::Values(B64Case{"", "", ""}, B64Case{"f", "Zg==", "Zg"},
                                           B64Case{"fo", "Zm8=", "Zm8"},
                                           B64Case{"foo", "Zm9v", "Zm9v"},
                                           B64Case{"foob", "Zm9vYg==", "Zm9vYg"},
                                           B64Case{"fooba", "Zm9vYmE=", "Zm9vYmE"},
                                           B64Case{"foobar", "Zm9vYmFy", "Zm9vYmFy"}));

TEST(Base64Test, UrlAlphabet) {
  // These 24 bits split into the values 62, 63, 62, 63, the two digits in which the standard and
  // URL alphabets differ. The explicit length matches the three bytes.
  const std::string bytes("\xfb\xff\xbf", 3);
  EXPECT_EQ(Base64Encode(bytes), "+/+/");
  EXPECT_EQ(Base64Encode(bytes, Base64Encoding::kUrl), "-_-_");
  // Two bytes leave four bits for the third digit. Padded with two zero bits they give 60, which
  // is "8", and one "=" completes the group.
  EXPECT_EQ(Base64Encode("\xfb\xff", Base64Encoding::kUrl), "-_8=");
  EXPECT_EQ(Base64Encode("\xfb\xff", Base64Encoding::kRawUrl), "-_8");
  auto d = Base64Decode("-_8=", Base64Encoding::kUrl);
  ASSERT_TRUE(d.ok());
  EXPECT_EQ(*d, "\xfb\xff");
  auto r = Base64Decode("-_8", Base64Encoding::kRawUrl);
  ASSERT_TRUE(r.ok());
  EXPECT_EQ(*r, "\xfb\xff");
}

TEST(Base64Test, AllBytesRoundTrip) {
  std::string all;
  for (int i = 0; i < 256; ++i) all.push_back(static_cast<char>(i));
  for (auto enc : {Base64Encoding::kStd, Base64Encoding::kUrl, Base64Encoding::kRawStd,
                   Base64Encoding::kRawUrl}) {
    // 37 leaves 1 when divided by 3, so the lengths 0, 37, 74 and so on go through full groups,
    // one spare byte and two spare bytes in turn.
    for (size_t n = 0; n <= all.size(); n += 37) {
      auto back = Base64Decode(Base64Encode(all.substr(0, n), enc), enc);
      ASSERT_TRUE(back.ok());
      EXPECT_EQ(*back, all.substr(0, n));
    }
  }
}

struct BadB64Case {
  const char* name;
  std::string text;
  Base64Encoding encoding;
};

class Base64StrictTest : public ::testing::TestWithParam<BadB64Case> {};

// A refusal has to be an error result with this code; partly decoded output does not count.
TEST_P(Base64StrictTest, Refuses) {
  auto got = Base64Decode(GetParam().text, GetParam().encoding);
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().code(), "base64_invalid");
}

// Each text breaks one rule of its encoding. "Zh==" looks well formed, but "h" is 33, whose low
// four bits are 0001 and belong to no byte; accepting it would give "f" a second spelling beside
// "Zg==". "Zm9" fails in the same way with two spare bits. "Zm9vY" ends in a lone digit, whose six
// bits cannot fill a byte.
INSTANTIATE_TEST_SUITE_P(
    Cases, Base64StrictTest,
    ::testing::Values(BadB64Case{"missing_padding", "Zg", Base64Encoding::kStd},
                      BadB64Case{"short_padding", "Zg=", Base64Encoding::kStd},
                      BadB64Case{"padding_in_raw", "Zg==", Base64Encoding::kRawStd},
                      BadB64Case{"too_much_padding", "Z===", Base64Encoding::kStd},
                      BadB64Case{"only_padding", "====", Base64Encoding::kStd},
                      BadB64Case{"padding_inside", "Zg==Zg==", Base64Encoding::kStd},
                      BadB64Case{"nonzero_trailing_bits", "Zh==", Base64Encoding::kStd},
                      BadB64Case{"nonzero_trailing_bits_raw", "Zm9", Base64Encoding::kRawStd},
                      BadB64Case{"newline", "Zm9v\nYmFy", Base64Encoding::kStd},
                      BadB64Case{"trailing_newline", "Zm9v\n", Base64Encoding::kRawStd},
                      BadB64Case{"space", "Zm9v YmFy", Base64Encoding::kStd},
                      BadB64Case{"url_chars_in_std", "-_8=", Base64Encoding::kStd},
                      BadB64Case{"std_chars_in_url", "+/8=", Base64Encoding::kUrl},
                      BadB64Case{"one_char_group", "Zm9vY", Base64Encoding::kRawStd}),
    [](const auto& p) { return std::string(p.param.name); });

// --- Hex -------------------------------------------------------------------

TEST(HexTest, EncodesLowerCase) {
  EXPECT_EQ(HexEncode(""), "");
  // The explicit length is needed because the first byte is zero and would otherwise end the
  // string.
  EXPECT_EQ(HexEncode(std::string("\x00\xff\x10\xab", 4)), "00ff10ab");
}

TEST(HexTest, DecodesEitherCase) {
  auto got = HexDecode("00FF10aB");
  ASSERT_TRUE(got.ok());
  EXPECT_EQ(*got, std::string("\x00\xff\x10\xab", 4));
  auto empty = HexDecode("");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(*empty, "");
}

class HexStrictTest : public ::testing::TestWithParam<const char*> {};

TEST_P(HexStrictTest, Refuses) {
  auto got = HexDecode(GetParam());
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error().code(), "hex_invalid");
}

// "0" and "abc" have an odd number of digits. "0x00" and "-1" have an even length but hold a
// character that is no hex digit, so prefixes and signs are refused; "0g" and "g0" put the bad
// digit in either half of a byte.
INSTANTIATE_TEST_SUITE_P(Cases, HexStrictTest,
                         ::testing::Values("0", "abc", "zz", "0x00", " 00", "00 ", "0g", "g0",
                                           "-1"));

// Both the alphabet and the exact length count: four valid digits fail when sixteen are asked for.
TEST(HexTest, IsLowerHex) {
  EXPECT_TRUE(IsLowerHex("0123456789abcdef", 16));
  EXPECT_FALSE(IsLowerHex("0123456789ABCDEF", 16));
  EXPECT_FALSE(IsLowerHex("0123", 16));
}

}  // namespace
}  // namespace vx
