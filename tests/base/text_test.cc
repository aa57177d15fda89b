/*
 * Table-driven checks of UTF-8 helpers that must cope with broken input: trimming, cutting,
 * repairing, decoding, encoding and ASCII case changes. One rule links the tables: a byte that
 * belongs to no valid sequence counts as a character of its own. Trimming and cutting keep such a
 * byte as it is, ToValidUtf8 replaces it, and the decoders report it as U+FFFD with size 1.
 */
#include "base/text.h"

#include <gtest/gtest.h>

#include <string>

namespace vx {
namespace {

struct TrimCase {
  // Becomes the suffix of the test's name through the generator that ends each table, so it must
  // be unique there and use only letters, digits and underscores.
  const char* name;
  std::string in, want;
};

class TrimSpaceTest : public ::testing::TestWithParam<TrimCase> {};

TEST_P(TrimSpaceTest, TrimsAsciiAndUnicodeSpace) {
  EXPECT_EQ(TrimSpace(GetParam().in), GetParam().want);
}

// Space is meant in the Unicode sense, but the zero-width U+200B and U+FEFF are not space and
// stay. U+0085 is encoded as C2 85, so a bare 85 byte is just invalid and stays too. In
// invalid_bytes_kept only the outer blanks go: the unfinished E2 80 at the end must not pass for a
// space, though U+2000 and its neighbours begin with those bytes.
INSTANTIATE_TEST_SUITE_P(
    Cases, TrimSpaceTest,
    ::testing::Values(TrimCase{"empty", "", ""}, TrimCase{"only_space", " \t\n", ""},
                      TrimCase{"ascii", " \t\n\v\f\ra b\r\n ", "a b"},
                      TrimCase{"nbsp_and_ideographic", "\u00a0x\u3000", "x"},
                      TrimCase{"nel", "\u0085x\u0085", "x"},
                      TrimCase{"en_quad_to_hair", "\u2000\u200ax\u2028\u2029\u202f\u205f", "x"},
                      TrimCase{"ogham", "\u1680x", "x"},
                      TrimCase{"zero_width_is_not_space", "\u200bx\ufeff", "\u200bx\ufeff"},
                      TrimCase{"raw_0x85_byte_is_not_nel", "\x85x\x85", "\x85x\x85"},
                      TrimCase{"invalid_bytes_kept", " \xff x \xe2\x80 ", "\xff x \xe2\x80"},
                      TrimCase{"inner_kept", "  a \u3000 b  ", "a \u3000 b"}),
    [](const auto& p) { return std::string(p.param.name); });

struct CutCase {
  const char* name;
  std::string in;
  // Counts code points in the CutCodePoints table and bytes in the CutBytes table, which share
  // this struct.
  size_t n;
  std::string want;
};

class CutCodePointsTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutCodePointsTest, CutsAtCodePoints) {
  EXPECT_EQ(CutCodePoints(GetParam().in, GetParam().n), GetParam().want);
}

// A valid sequence counts once whatever its length: héllo cut at 2 gives hé, which is three bytes.
// Bytes of a broken sequence count singly, so E6 97 cut at 1 leaves E6, and the encoded surrogate
// ED A0 80 needs n = 3 to come through whole.
INSTANTIATE_TEST_SUITE_P(
    Cases, CutCodePointsTest,
    ::testing::Values(CutCase{"ascii", "hello", 3, "hel"}, CutCase{"shorter", "hi", 5, "hi"},
                      CutCase{"zero", "hi", 0, ""}, CutCase{"two_byte", "héllo", 2, "hé"},
                      CutCase{"three_byte", "日本語", 2, "日本"},
                      CutCase{"four_byte", "😀😀x", 1, "😀"},
                      CutCase{"invalid_byte_counts_one",
                              "a\xff"
                              "b",
                              2, "a\xff"},
                      CutCase{"truncated_sequence_is_bytes",
                              "\xe6\x97"
                              "a",
                              1, "\xe6"},
                      CutCase{"surrogate_is_three_bytes", "\xed\xa0\x80z", 3, "\xed\xa0\x80"},
                      CutCase{"exact", "日本", 2, "日本"}),
    [](const auto& p) { return std::string(p.param.name); });

class CutBytesTest : public ::testing::TestWithParam<CutCase> {};

TEST_P(CutBytesTest, CutsOnACharacterBoundary) {
  EXPECT_EQ(CutBytes(GetParam().in, GetParam().n), GetParam().want);
}

// Here n is a ceiling in bytes, and a character that would cross it is dropped whole. Each
// character of 日本語 takes three bytes, so a limit of 4 backs up to 3 and a limit of 2 backs up to
// nothing. Invalid bytes are characters of length one, so E6 97 E6 97 can be cut at exactly 3.
INSTANTIATE_TEST_SUITE_P(
    Cases, CutBytesTest,
    ::testing::Values(
        CutCase{"fits", "abc", 5, "abc"}, CutCase{"ascii", "abcdef", 4, "abcd"},
        CutCase{"zero", "abc", 0, ""}, CutCase{"inside_three_byte", "日本語", 4, "日"},
        CutCase{"after_three_byte", "日本語", 6, "日本"}, CutCase{"before_first", "日本語", 2, ""},
        CutCase{"inside_four_byte", "a😀", 4, "a"}, CutCase{"two_byte_boundary", "éé", 3, "é"},
        CutCase{"invalid_byte_is_a_character",
                "a\xff"
                "bc",
                2, "a\xff"},
        CutCase{"truncated_sequence_bytes", "\xe6\x97\xe6\x97", 3, "\xe6\x97\xe6"}),
    [](const auto& p) { return std::string(p.param.name); });

// Hex escapes end their literal before a following a or b, because those letters are hex digits
// and would be read as part of the escape.
struct ValidCase {
  const char* name;
  std::string in, want;
};

class ToValidUtf8Test : public ::testing::TestWithParam<ValidCase> {};

TEST_P(ToValidUtf8Test, ReplacesEachInvalidRun) {
  const std::string got = ToValidUtf8(GetParam().in);
  EXPECT_EQ(got, GetParam().want);
  EXPECT_TRUE(IsValidUtf8(got));
  // Valid input must come back unchanged and invalid input must not, so comparing in with want
  // tells which kind a row is without a separate flag.
  EXPECT_EQ(IsValidUtf8(GetParam().in), GetParam().in == GetParam().want);
}

// Adjacent invalid bytes share one U+FFFD: FF FE FD becomes a single mark, while the letter
// between two FF bytes keeps two marks apart. The overlong C0 AF, the surrogate ED A0 80 and F4 90
// 80 80, which would be U+110000, are invalid throughout, so each collapses to one mark as well.
INSTANTIATE_TEST_SUITE_P(Cases, ToValidUtf8Test,
                         ::testing::Values(ValidCase{"valid", "héllo 日本 😀", "héllo 日本 😀"},
                                           ValidCase{"empty", "", ""},
                                           ValidCase{"one_byte",
                                                     "a\xff"
                                                     "b",
                                                     "a\uFFFD"
                                                     "b"},
                                           ValidCase{"run_is_one",
                                                     "a\xff\xfe\xfd"
                                                     "b",
                                                     "a\uFFFD"
                                                     "b"},
                                           ValidCase{"two_runs",
                                                     "\xff"
                                                     "a"
                                                     "\xff",
                                                     "\uFFFD"
                                                     "a"
                                                     "\uFFFD"},
                                           ValidCase{"truncated", "x\xe6\x97", "x\uFFFD"},
                                           ValidCase{"overlong", "\xc0\xaf", "\uFFFD"},
                                           ValidCase{"surrogate", "\xed\xa0\x80", "\uFFFD"},
                                           ValidCase{"beyond_max", "\xf4\x90\x80\x80", "\uFFFD"},
                                           ValidCase{"lone_continuation",
                                                     "\x80"
                                                     "a",
                                                     "\uFFFD"
                                                     "a"}),
                         [](const auto& p) { return std::string(p.param.name); });

TEST(DecodeRuneTest, GoSemantics) {
  EXPECT_EQ(DecodeRune("").size, 0u);
  EXPECT_EQ(DecodeRune("a").rune, U'a');
  EXPECT_EQ(DecodeRune("é").rune, U'é');
  EXPECT_EQ(DecodeRune("é").size, 2u);
  EXPECT_EQ(DecodeRune("😀").rune, U'😀');
  EXPECT_EQ(DecodeRune("😀").size, 4u);
  // Size 1 together with the replacement character marks broken input, since a genuine U+FFFD is
  // three bytes long. It also lets a loop step past the bad byte; size 0 belongs to empty input.
  EXPECT_EQ(DecodeRune("\xe6\x97").size, 1u);
  EXPECT_EQ(DecodeRune("\xe6\x97").rune, kReplacementChar);
  EXPECT_EQ(DecodeLastRune("a日").rune, U'日');
  EXPECT_EQ(DecodeLastRune("a日").size, 3u);
  // 0x97 is a continuation byte, and the a before it cannot start a sequence, so decoding from the
  // end takes that byte alone.
  EXPECT_EQ(DecodeLastRune("a\x97").size, 1u);
  EXPECT_EQ(DecodeLastRune("a\x97").rune, kReplacementChar);
}

TEST(AsciiTest, FoldAndLower) {
  EXPECT_TRUE(EqualFoldAscii("Content-Type", "content-TYPE"));
  EXPECT_TRUE(EqualFoldAscii("", ""));
  EXPECT_FALSE(EqualFoldAscii("abc", "abd"));
  EXPECT_FALSE(EqualFoldAscii("abc", "ab"));
  EXPECT_FALSE(EqualFoldAscii("É", "é"));  // only ASCII folds
  // The two differ by 0x20, just as upper and lower case letters do, so folding by that bit alone
  // would match them.
  EXPECT_FALSE(EqualFoldAscii("[", "{"));  // 0x5B vs 0x7B are not letters
  EXPECT_EQ(ToLowerAscii("HeLLo É 42"), "hello É 42");
  EXPECT_EQ(ToUpperAscii("HeLLo é 42"), "HELLO é 42");
}

TEST(AppendUtf8Test, EncodesAndReplacesNonScalars) {
  std::string s;
  AppendUtf8(s, U'a');
  AppendUtf8(s, U'é');
  AppendUtf8(s, U'日');
  AppendUtf8(s, U'😀');
  // A surrogate and the value one past U+10FFFF have no UTF-8 form; each still adds a U+FFFD
  // instead of vanishing.
  AppendUtf8(s, 0xD800);
  AppendUtf8(s, 0x110000);
  EXPECT_EQ(s, "aé日😀\uFFFD\uFFFD");
}

}  // namespace
}  // namespace vx
