// Protected data opens again on its own machine, and nowhere else; a
// changed blob never opens.
#include "win/dpapi.h"

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/sim_machine.h"
#include "win/errors.h"

namespace vx::win {
namespace {

// Checks that protected data opens again on the machine that sealed it, also from another process,
// and is refused on another machine or after any change. Tests seal kSecret with CryptProtectData
// and pass the blob, whole or altered, to CryptUnprotectData. For the child process the blob
// travels as hex, written by ToHex and decoded by unprotect_secret.
constexpr std::string_view kSecret = "device salt \x00\x01\xff bytes";

// Reads a hex blob from args[0]; exit 0 when it opens to kSecret.
VX_TEST_CHILD(unprotect_secret) {
  std::string blob;
  // Two digits make one byte, so 0aff gives two bytes; a lone digit at the end is ignored.
  for (std::size_t i = 0; i + 1 < args.at(0).size(); i += 2) {
    blob.push_back(static_cast<char>(std::stoi(args[0].substr(i, 2), nullptr, 16)));
  }
  auto plain = CryptUnprotectData(blob, CRYPTPROTECT_UI_FORBIDDEN);
  // The error number becomes the exit code, while 200 means the blob opened to something else.
  if (!plain.ok()) return static_cast<int>(plain.error);
  return plain.value == kSecret ? 0 : 200;
}

std::string ToHex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  // The bytes must be unsigned: ff then gives index 15 twice, where a signed char would give a
  // negative index.
  for (unsigned char c : bytes) {
    out.push_back(kDigits[c >> 4]);
    out.push_back(kDigits[c & 0xf]);
  }
  return out;
}

using DpapiTest = vx::testing::SimMachineTest;

TEST_F(DpapiTest, RoundTripsInBothScopes) {
  for (DWORD flags : {DWORD{0}, CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN}) {
    // Empty data has to seal and open like any other.
    for (std::string_view data : {kSecret, std::string_view()}) {
      auto blob = CryptProtectData(data, flags);
      ASSERT_TRUE(blob.ok()) << flags;
      EXPECT_EQ(blob.value.find("device salt"), std::string::npos);
      // No scope is named when opening, whichever one the blob was sealed with.
      auto plain = CryptUnprotectData(blob.value, CRYPTPROTECT_UI_FORBIDDEN);
      ASSERT_TRUE(plain.ok()) << flags;
      EXPECT_EQ(plain.value, data);
    }
  }
  // Two seals of the same data differ.
  EXPECT_NE(CryptProtectData(kSecret, 0).value, CryptProtectData(kSecret, 0).value);
}

TEST_F(DpapiTest, AnyChangedByteIsInvalidData) {
  std::string blob = CryptProtectData(kSecret, CRYPTPROTECT_LOCAL_MACHINE).value;
  // Flips the lowest bit of one byte at a time, so no part of the blob is left out of the check.
  for (std::size_t i = 0; i < blob.size(); ++i) {
    std::string changed = blob;
    changed[i] = static_cast<char>(changed[i] ^ 0x01);
    auto plain = CryptUnprotectData(changed, 0);
    EXPECT_EQ(plain.error, ERROR_INVALID_DATA) << "byte " << i;
    // A refused blob gives no partial data either.
    EXPECT_TRUE(plain.value.empty()) << "byte " << i;
  }
  // Input that is too short: nothing at all, four bytes, and a real blob without its last byte.
  for (std::string_view garbage : {std::string_view(), std::string_view("VXDP"),
                                   std::string_view(blob).substr(0, blob.size() - 1)}) {
    EXPECT_EQ(CryptUnprotectData(garbage, 0).error, ERROR_INVALID_DATA);
  }
  EXPECT_EQ(CryptUnprotectData(blob + "x", 0).error, ERROR_INVALID_DATA);
}

TEST_F(DpapiTest, AnotherMachineCannotOpenIt) {
  std::string blob = CryptProtectData(kSecret, CRYPTPROTECT_LOCAL_MACHINE).value;
  // While it lives this second machine takes the place of the fixture's, so the blob meets a
  // machine that did not seal it.
  vx::testing::ScopedSimMachine other;
  EXPECT_EQ(CryptUnprotectData(blob, 0).error, ERROR_INVALID_DATA);
}

TEST_F(DpapiTest, AnotherProcessOfTheMachineOpensAMachineBlob) {
  std::string blob = CryptProtectData(kSecret, CRYPTPROTECT_LOCAL_MACHINE).value;
  // Hex lets bytes pass as an argument that a command line could not carry, such as zero.
  EXPECT_EQ(vx::testing::RunChild("unprotect_secret", {ToHex(blob)}), 0);
}

}  // namespace
}  // namespace vx::win
