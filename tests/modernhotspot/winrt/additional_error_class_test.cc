// The class of Windows' additional error message: trimmed, lower-cased,
// the first class in table order whose keyword occurs.
#include "modernhotspot/winrt/additional_error_class.h"

#include <gtest/gtest.h>

namespace vx::modernhotspot::winrt {
namespace {

TEST(AdditionalErrorClassTest, TheTableOrderDecides) {
  struct Case {
    const char* message;
    const char* cls;
  };
  // Several rows hold words of two classes and so fix the order: band interference wins over the
  // driver, a denied permission wins over the driver, and a busy adapter is a driver error rather
  // than busy. Blank text is "none", whereas text without a known keyword is "other". Chinese
  // messages must reach the same classes as English ones.
  const Case cases[] = {
      {"", "none"},
      {"   \t ", "none"},
      {"Wi-Fi is OFF", "radio_off"},
      {"WIFI IS OFF", "radio_off"},
      {"A radio restriction applies", "band_interference"},
      {"Interference on the frequency band, driver reset", "band_interference"},
      {"The adapter is busy", "driver_error"},
      {"Operation pending", "busy"},
      {"Permission denied by the driver", "permission_denied"},
      {"Feature not supported", "unsupported"},
      {"Invalid Configuration", "config_invalid"},
      {"Carrier entitlement failed", "entitlement"},
      {"An unexpected failure", "other"},
      {"错误：无线网络已关闭", "radio_off"},
      {"需要运营商授权", "entitlement"},
      {"驱动程序错误", "driver_error"},
      {"ACCESS DENIED", "permission_denied"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ClassifyAdditionalError(c.message).str(), c.cls) << c.message;
  }
}

}  // namespace
}  // namespace vx::modernhotspot::winrt
