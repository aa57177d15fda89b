// The user's locale: the International settings' name, its size in UTF-16
// units with the terminating zero, and a buffer too small for it.
#include <gtest/gtest.h>

#include <string>

#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/registry.h"
#include "win/sim/registry/registry_testing.h"
#include "win/winnls.h"

namespace vx::win {
namespace {

using UserLocaleTest = vx::testing::SimMachineTest;

constexpr const char* kInternational = "HKEY_CURRENT_USER\\Control Panel\\International";

TEST_F(UserLocaleTest, TheNameAndItsUnitsOrWhyNot) {
  struct Case {
    const char* name;
    std::string stored;  // "": the machine's default
    int buffer;
    int want_units;
    std::string want_name;
    DWORD want_error;
  };
  const Case cases[] = {
      {"default", "", LOCALE_NAME_MAX_LENGTH, 6, "zh-CN", 0},
      {"another locale", "en-US", LOCALE_NAME_MAX_LENGTH, 6, "en-US", 0},
      {"exactly fits", "de-DE", 6, 6, "de-DE", 0},
      {"one unit short", "de-DE", 5, 0, "", ERROR_INSUFFICIENT_BUFFER},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (!c.stored.empty()) {
      ASSERT_EQ(sim::SetRegistryValue(kInternational, "LocaleName", RegValue::Sz(c.stored)), 0u);
    }
    std::string name;
    DWORD error = 0;
    EXPECT_EQ(GetUserDefaultLocaleName(&name, c.buffer, &error), c.want_units);
    EXPECT_EQ(name, c.want_name);
    EXPECT_EQ(error, c.want_error);
  }
  DWORD error = 0;
  EXPECT_EQ(GetUserDefaultLocaleName(nullptr, LOCALE_NAME_MAX_LENGTH, &error), 0);
  EXPECT_EQ(error, ERROR_INVALID_PARAMETER);
}

}  // namespace
}  // namespace vx::win
