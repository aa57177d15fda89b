// The service's envelope against one made by openssl enc.
#include "devservice/envelope.h"

#include <gtest/gtest.h>

#include "base/aes_cbc.h"
#include "base/base64.h"
#include "base/hex.h"
#include "support/envelope_vector.h"

namespace vx::devservice {
namespace {

using namespace vx::testing;

TEST(DevServiceEnvelopeTest, WritesAndReadsTheKnownVector) {
  Result<std::string> iv = HexDecode(kVectorIvHex);
  ASSERT_TRUE(iv.ok());
  // Sealing normally picks a fresh IV, so the IV is given here to make the output comparable with
  // a fixed envelope.
  Result<std::string> sealed = SealEnvelopeWithIv(kVectorKey, *iv, kVectorPlaintext);
  ASSERT_TRUE(sealed.ok()) << sealed.error().text();
  EXPECT_EQ(*sealed, kVectorEnvelope);
  Result<std::string> opened = OpenEnvelope(kVectorKey, kVectorEnvelope);
  ASSERT_TRUE(opened.ok()) << opened.error().text();
  EXPECT_EQ(*opened, kVectorPlaintext);
}

TEST(DevServiceEnvelopeTest, FreshIvsAndAKeyMismatchShow) {
  Result<std::string> a = SealEnvelope(kVectorKey, "same");
  Result<std::string> b = SealEnvelope(kVectorKey, "same");
  ASSERT_TRUE(a.ok() && b.ok());
  // Key and text are the same, so only the IV can make the envelopes differ.
  EXPECT_NE(*a, *b);
  std::string other(kVectorKey);
  other[0] = 'K';
  Result<std::string> opened = OpenEnvelope(other, *a);
  // Both outcomes are allowed because CBC has no integrity check: a wrong key mostly breaks the
  // padding, but by chance about one time in 256 the padding looks valid and garbage comes out.
  EXPECT_TRUE(!opened.ok() || *opened != "same");
}

TEST(DevServiceEnvelopeTest, BadPaddingEndsInAZeroByte) {
  Result<std::string> sealed = SealEnvelopeWithBadPadding(kVectorKey, "0123456789abcdef0");
  ASSERT_TRUE(sealed.ok()) << sealed.error().text();
  Result<std::string> bytes = Base64Decode(*sealed);
  ASSERT_TRUE(bytes.ok());
  // The 17 characters fill two blocks of 16, which gives 32 bytes, and the 16-byte IV goes in
  // front.
  ASSERT_EQ(bytes->size(), 16u + 32u);
  // Decrypts without removing the padding, so its last byte can be looked at.
  Result<std::string> blocks =
      Aes256CbcDecryptBlocks(kVectorKey, bytes->substr(0, 16), bytes->substr(16));
  ASSERT_TRUE(blocks.ok());
  EXPECT_EQ(blocks->substr(0, 17), "0123456789abcdef0");
  // Valid padding ends in a byte from 1 to 16, so a zero is always refused.
  EXPECT_EQ(blocks->back(), '\0');
  EXPECT_EQ(OpenEnvelope(kVectorKey, *sealed).error().code(), "aes_bad_padding");
}

}  // namespace
}  // namespace vx::devservice
