// HSTRINGs made and consumed: "" is the null handle without a call, a NUL
// fails before any call, consuming deletes, and nothing is left behind.
#include "modernhotspot/winrt/hstring.h"

#include <gtest/gtest.h>

#include "platform_fixture.h"
#include "win/sim/core/testing.h"

namespace vx::modernhotspot::winrt {
namespace {

using HStringTest = testing::PlatformTest;

TEST_F(HStringTest, TextRoundTripsThroughUtf16) {
  Result<HString> h = CreateHString("热点 Vx-5G");
  ASSERT_TRUE(h.ok()) << h.error().text();
  ASSERT_NE(h->get(), nullptr);
  win::HSTRING raw = nullptr;
  std::u16string units = u"热点 Vx-5G";
  ASSERT_EQ(win::WindowsCreateString(units.data(), static_cast<win::UINT32>(units.size()), &raw),
            win::S_OK);
  EXPECT_EQ(ConsumeHString(raw), "热点 Vx-5G");
}

TEST_F(HStringTest, EmptyIsTheNullHandleAndANulIsRefused) {
  Result<HString> empty = CreateHString("");
  ASSERT_TRUE(empty.ok());
  EXPECT_EQ(empty->get(), nullptr);
  Result<HString> nul = CreateHString(std::string_view("a\0b", 3));
  ASSERT_FALSE(nul.ok());
  EXPECT_EQ(nul.error().text().rfind("HSTRING UTF-16: ", 0), 0u) << nul.error().text();
  EXPECT_EQ(win::sim::LiveHStrings(), 0);
}

TEST_F(HStringTest, ConsumingStopsAtANulAndDeletes) {
  EXPECT_EQ(ConsumeHString(nullptr), "");
  win::HSTRING raw = nullptr;
  ASSERT_EQ(win::WindowsCreateString(u"ab\0cd", 5, &raw), win::S_OK);
  EXPECT_EQ(ConsumeHString(raw), "ab");
}

}  // namespace
}  // namespace vx::modernhotspot::winrt
