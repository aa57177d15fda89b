// The process's package identity: unpackaged as the program normally runs,
// or the full name of a packaged process.
#include "modernhotspot/winrt/package_identity.h"

#include <gtest/gtest.h>

#include "platform_fixture.h"
#include "win/sim/core/testing.h"

namespace vx::modernhotspot::winrt {
namespace {

using PackageIdentityTest = testing::PlatformTest;

// Lack of a package is an answer here, not a failure: the result is ok with packaged false and an
// empty name, so a caller has to test packaged, not ok().
TEST_F(PackageIdentityTest, AnUnpackagedProcessIsNoError) {
  Result<PackageIdentity> id = ReadPackageIdentity();
  ASSERT_TRUE(id.ok()) << id.error().text();
  EXPECT_FALSE(id->packaged);
  EXPECT_EQ(id->package_full_name, "");
}

TEST_F(PackageIdentityTest, APackagedProcessHasItsName) {
  ASSERT_TRUE(win::sim::SetPackageFullName("Vx.Helper_1.0.0.0_x64__8wekyb3d8bbwe"));
  Result<PackageIdentity> id = ReadPackageIdentity();
  ASSERT_TRUE(id.ok()) << id.error().text();
  EXPECT_TRUE(id->packaged);
  EXPECT_EQ(id->package_full_name, "Vx.Helper_1.0.0.0_x64__8wekyb3d8bbwe");
}

// Code 5 is Windows' access denied. "(size)" in the text names the call that failed, the one
// asking how long the name is. Only the no-package answer may become packaged false; other
// failures have to reach the caller.
TEST_F(PackageIdentityTest, AnyOtherAnswerIsAnError) {
  win::sim::InjectFault({.function = "GetCurrentPackageFullName", .error = 5});
  Result<PackageIdentity> id = ReadPackageIdentity();
  ASSERT_FALSE(id.ok());
  EXPECT_EQ(id.error().text(), "GetCurrentPackageFullName(size): Access is denied.");
}

}  // namespace
}  // namespace vx::modernhotspot::winrt
