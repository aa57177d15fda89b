// The envelope: its refusals, its round trip, and the known vector both
// sides share.
#include "billing/envelope.h"

#include <gtest/gtest.h>

#include "base/aes_cbc.h"
#include "base/base64.h"
#include "base/hex.h"
#include "devservice/envelope.h"
#include "support/envelope_vector.h"

namespace vx::billing {
namespace {

using namespace vx::testing;

// Whole blocks under the build key and a zero IV, as an envelope.
std::string EnvelopeOfBlocks(std::string_view blocks) {
  const std::string iv(16, '\0');
  // Encrypts the blocks as given, without adding padding, so a test can choose the final bytes
  // that Decode will read as padding. The input must therefore be a multiple of 16 bytes.
  Result<std::string> sealed = Aes256CbcEncryptBlocks(EnvelopeKey(), iv, blocks);
  EXPECT_TRUE(sealed.ok());
  // The IV goes in front, where Decode looks for it.
  return Base64Encode(iv + sealed.value());
}

TEST(EnvelopeTest, DecodeRefusesWhatIsNoEnvelope) {
  struct Case {
    const char* name;
    std::string text;
    std::string_view code;
    const char* message;
  };
  // An envelope needs a 16-byte IV and at least one whole block. 16 bytes is an IV with nothing
  // after it, 40 leaves 24 bytes, which is not whole blocks, and empty text is valid base64 for no
  // bytes, so it fails on length. A padding count must be 1 to 16, which rules out 0 and 17. In
  // the last row the count is 3 but the third byte from the end is 2.
  const Case cases[] = {
      {"not_base64", "***", "base64_invalid", nullptr},
      {"16_bytes", Base64Encode(std::string(16, 'a')), kEnvelopeLengthInvalid,
       "billing: ciphertext length invalid"},
      {"40_bytes", Base64Encode(std::string(40, 'a')), kEnvelopeLengthInvalid,
       "billing: ciphertext length invalid"},
      {"empty", "", kEnvelopeLengthInvalid, "billing: ciphertext length invalid"},
      {"last_byte_0", EnvelopeOfBlocks(std::string(15, 'x') + '\x00'), kEnvelopePaddingInvalid,
       "billing: invalid padding"},
      {"last_byte_17", EnvelopeOfBlocks(std::string(15, 'x') + '\x11'), kEnvelopePaddingInvalid,
       "billing: invalid padding"},
      {"3_after_other", EnvelopeOfBlocks(std::string(13, 'x') + "\x02\x03\x03"),
       kEnvelopePaddingByteInvalid, "billing: bad padding byte"},
  };
  for (const Case& c : cases) {
    Result<std::string> plain = Decode(c.text);
    ASSERT_FALSE(plain.ok()) << c.name;
    EXPECT_EQ(plain.error().code(), c.code) << c.name << ": " << plain.error().text();
    // A null message means the row checks the code alone.
    if (c.message) {
      EXPECT_EQ(plain.error().text(), c.message) << c.name;
    }
  }
}

TEST(EnvelopeTest, RoundTripsAndAddsOneToSixteenBytesOfPadding) {
  for (size_t len : {0u, 15u, 16u, 17u}) {
    const std::string plain(len, 'p');
    Result<std::string> text = Encode(plain);
    ASSERT_TRUE(text.ok()) << len;
    Result<std::string> raw = Base64Decode(*text);
    ASSERT_TRUE(raw.ok());
    // The IV takes 16 bytes and padding is never empty, so an exact multiple gains a whole block:
    // 15 bytes of plaintext give 32 in all, while 16 give 48.
    EXPECT_EQ(raw->size(), 16 + (len / 16 + 1) * 16) << len;
    Result<std::string> back = Decode(*text);
    ASSERT_TRUE(back.ok()) << len << ": " << back.error().text();
    EXPECT_EQ(*back, plain);
  }
  Result<std::string> sixteen = Encode(std::string(16, 'p'));
  ASSERT_TRUE(sixteen.ok());
  // 48 bytes are 16 groups of three, and each group becomes four characters, so the text has 64
  // with no "=" at the end.
  EXPECT_EQ(sixteen->size(), 64u);
  EXPECT_EQ(Base64Decode(*sixteen)->size(), 48u);
  EXPECT_NE(*Encode("same"), *Encode("same"));  // a fresh IV each time
}

TEST(EnvelopeTest, MatchesTheKnownVectorBothWays) {
  Result<std::string> iv = HexDecode(kVectorIvHex);
  ASSERT_TRUE(iv.ok());
  // Encode draws its own IV, so its output cannot be compared with a fixed text. EncodeWith takes
  // key and IV from the caller, which makes the result repeatable.
  Result<std::string> text = EncodeWith(kVectorKey, *iv, kVectorPlaintext);
  ASSERT_TRUE(text.ok()) << text.error().text();
  EXPECT_EQ(*text, kVectorEnvelope);
  Result<std::string> plain = DecodeWith(kVectorKey, kVectorEnvelope);
  ASSERT_TRUE(plain.ok()) << plain.error().text();
  EXPECT_EQ(*plain, kVectorPlaintext);
}

TEST(EnvelopeTest, TheServiceOpensWhatTheClientSealsAndTheOtherWayRound) {
  Result<std::string> ours = Encode(R"({"a":1})");
  ASSERT_TRUE(ours.ok());
  EXPECT_EQ(devservice::OpenEnvelope(devservice::BuiltInEnvelopeKey(), *ours).value(),
            R"({"a":1})");
  Result<std::string> theirs = devservice::SealEnvelope(devservice::BuiltInEnvelopeKey(), "[]");
  ASSERT_TRUE(theirs.ok());
  EXPECT_EQ(Decode(*theirs).value(), "[]");
  // The round trips above depend on both sides holding the same key; this line names the cause
  // directly if the two ever drift apart.
  EXPECT_EQ(EnvelopeKey(), devservice::BuiltInEnvelopeKey());
}

TEST(EnvelopeTest, UnpadChecksLengthThenCountThenBytes) {
  struct Case {
    std::string data;
    std::string_view code;  // empty: ok
    std::string want;
  };
  // Rows are chosen so that an earlier check hides a later one. Fifteen bytes of 1 end in good
  // padding but are not a whole block, so length decides. A last byte of 0x20 asks for 32, which
  // the data has, but the count may not exceed 16. A full block of 0x10 is all padding and leaves
  // an empty string.
  const Case cases[] = {
      {"", kEnvelopePaddedDataInvalid, ""},
      {std::string(15, '\x01'), kEnvelopePaddedDataInvalid, ""},
      {std::string(15, 'a') + '\x01', {}, std::string(15, 'a')},
      {std::string(16, '\x10'), {}, ""},
      {std::string(31, 'a') + '\x20', kEnvelopePaddingInvalid, ""},
      {std::string(14, 'a') + "\x01\x02", kEnvelopePaddingByteInvalid, ""},
      {std::string(12, 'a') + "\x04\x04\x04\x04", {}, std::string(12, 'a')},
  };
  for (const Case& c : cases) {
    Result<std::string> out = Pkcs7Unpad(c.data);
    if (c.code.empty()) {
      ASSERT_TRUE(out.ok()) << out.error().text();
      EXPECT_EQ(*out, c.want);
    } else {
      ASSERT_FALSE(out.ok());
      EXPECT_EQ(out.error().code(), c.code);
    }
  }
}

}  // namespace
}  // namespace vx::billing
