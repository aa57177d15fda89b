// Keys made with RegCreateKeyExW (missing keys above made too) and deleted
// with RegDeleteKeyW, which refuses a key that still has subkeys.
#include <gtest/gtest.h>

#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/registry.h"
#include "win/sim/registry/registry_testing.h"

namespace vx::win {
namespace {

// Checks what creating and deleting registry keys does for an elevated user and for a standard
// one. The calls under test take kApp relative to a root, while the sim helpers take kAppFull, the
// same key spelt from its root, to prepare or inspect the store without a key handle. The two
// constants must therefore change together.
constexpr const char* kApp = "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\App";
constexpr const char* kAppFull =
    "HKEY_LOCAL_MACHINE\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\App";

using RegistryCreateDeleteTest = vx::testing::SimMachineTest;

TEST_F(RegistryCreateDeleteTest, CreateMakesMissingKeysAndOpensAnExistingOne) {
  DWORD disposition = 0;
  auto made = RegCreateKeyExW(HKEY_LOCAL_MACHINE, kApp, 0, KEY_SET_VALUE, &disposition);
  ASSERT_EQ(made.error, 0u);
  EXPECT_EQ(disposition, REG_CREATED_NEW_KEY);
  UniqueHkey key(made.value);
  ASSERT_EQ(RegSetValueExW(key.get(), "DisplayName", RegValue::Sz("x")), 0u);
  // The handle has only the rights asked for.
  EXPECT_EQ(RegQueryValueExW(key.get(), "DisplayName").error, ERROR_ACCESS_DENIED);
  // Read through the sim helper, because the handle above may write values but not query them.
  EXPECT_EQ(sim::RegistryValueOf(kAppFull, "DisplayName"), RegValue::Sz("x"));

  // The same path in another case finds the key made above. This call asks for KEY_READ, so its
  // handle can query what the first one could not.
  auto again = RegCreateKeyExW(HKEY_LOCAL_MACHINE,
                               "SOFTWARE\\microsoft\\Windows\\CurrentVersion"
                               "\\Uninstall\\APP",
                               0, KEY_READ, &disposition);
  ASSERT_EQ(again.error, 0u);
  EXPECT_EQ(disposition, REG_OPENED_EXISTING_KEY);
  UniqueHkey opened(again.value);
  EXPECT_EQ(RegQueryValueExW(opened.get(), "DisplayName").value, RegValue::Sz("x"));
  // The doubled separator leaves an empty key name in the path, which is refused and not skipped.
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, "Software\\\\x", 0, KEY_READ).error,
            ERROR_BAD_PATHNAME);
}

TEST_F(RegistryCreateDeleteTest, DeleteRemovesALeafKeyOnly) {
  // Setting a value in Sub makes App above it as well, which gives App the subkey that blocks the
  // first delete.
  ASSERT_EQ(sim::SetRegistryValue(std::string(kAppFull) + "\\Sub", "v", RegValue::Dword(1)), 0u);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, kApp), ERROR_ACCESS_DENIED);
  // Sub still holds the value v, and that does not stop its deletion; only subkeys do.
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, std::string(kApp) + "\\Sub"), 0u);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, kApp), 0u);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kApp, 0, KEY_READ).error, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, kApp), ERROR_FILE_NOT_FOUND);
  // Its parent and siblings stay.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                          "Software\\Microsoft\\Windows\\CurrentVersion"
                          "\\Uninstall",
                          0, KEY_READ)
                .error,
            0u);
}

TEST(RegistryCreateDeleteUnelevatedTest, NeitherCreatesNorDeletesBelowTheMachineRoot) {
  vx::testing::ScopedSimMachine machine({.elevated = false});
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kApp, 0, KEY_SET_VALUE).error, ERROR_ACCESS_DENIED);
  // Asking for read access alone does not help, since the key is missing and would have to be
  // made.
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kApp, 0, KEY_READ).error, ERROR_ACCESS_DENIED);
  // The helper puts the key there despite the missing elevation, so the delete below is refused
  // for lack of rights and not because it finds nothing.
  ASSERT_EQ(sim::SetRegistryValue(kAppFull, "v", RegValue::Dword(1)), 0u);
  EXPECT_EQ(RegDeleteKeyW(HKEY_LOCAL_MACHINE, kApp), ERROR_ACCESS_DENIED);
  // The user's own hive takes new keys.
  auto user = RegCreateKeyExW(HKEY_CURRENT_USER, "Software\\App", 0, KEY_ALL_ACCESS);
  ASSERT_EQ(user.error, 0u);
  UniqueHkey key(user.value);
  // The delete succeeds while key still holds an open handle to it.
  EXPECT_EQ(RegDeleteKeyW(HKEY_CURRENT_USER, "Software\\App"), 0u);
}

}  // namespace
}  // namespace vx::win
