// The package identity of the machine's processes, in the two-call protocol.
#include <gtest/gtest.h>

#include <string>

#include "support/sim_machine.h"
#include "win/appmodel.h"
#include "win/errors.h"
#include "win/sim/winrt/winrt_testing.h"

namespace vx::win {
namespace {

using PackageIdentityTest = vx::testing::SimMachineTest;

// Queries the package name of the current process, first with a null buffer to learn the length
// and then with a buffer of that length.
TEST_F(PackageIdentityTest, ProcessesAreUnpackagedUnlessDeclared) {
  std::uint32_t length = 0;
  EXPECT_EQ(GetCurrentPackageFullName(&length, nullptr), APPMODEL_ERROR_NO_PACKAGE);
}

TEST_F(PackageIdentityTest, APackagedProcessSizesThenReadsItsName) {
  ASSERT_TRUE(sim::SetPackageFullName("Vx.Helper_1.9.12.0_x64__abc"));
  std::uint32_t length = 0;
  EXPECT_EQ(GetCurrentPackageFullName(&length, nullptr),
            static_cast<LONG>(ERROR_INSUFFICIENT_BUFFER));
  // The length counts the terminator: 27 characters plus one.
  ASSERT_EQ(length, 28u);
  std::u16string name(length, u'?');
  // A separate variable keeps length at 28 for the final call, while this one claims room for only
  // four units.
  std::uint32_t small = 4;
  EXPECT_EQ(GetCurrentPackageFullName(&small, name.data()),
            static_cast<LONG>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(GetCurrentPackageFullName(&length, name.data()), 0);
  EXPECT_EQ(name, std::u16string(u"Vx.Helper_1.9.12.0_x64__abc") + u'\0');
}

}  // namespace
}  // namespace vx::win
