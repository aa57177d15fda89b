// BSTRs keep their length, embedded zeros included.
#include "win/oleauto.h"

#include <gtest/gtest.h>

#include "win/sim/com/oleauto_testing.h"

namespace vx::win {
namespace {

// Follows one BSTR from allocation to release, checking its length, contents and effect on the
// live count.
TEST(OleautoTest, ABstrHoldsItsUnitsAndIsCountedUntilFreed) {
  long before = sim::LiveBstrCount();
  // The zero in the middle would end a C string after one unit, so the length is passed
  // explicitly.
  const char16_t units[] = {u'a', 0, u'b'};
  BSTR s = SysAllocStringLen(std::u16string_view(units, 3));
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(SysStringLen(s), 3u);
  EXPECT_EQ(std::u16string_view(s, 3), std::u16string_view(units, 3));
  EXPECT_EQ(s[3], 0);  // terminated as well
  EXPECT_EQ(sim::LiveBstrCount(), before + 1);
  SysFreeString(s);
  EXPECT_EQ(sim::LiveBstrCount(), before);
  // A null BSTR counts as an empty string.
  SysFreeString(nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
}

}  // namespace
}  // namespace vx::win
