// Registry keys and values: opened by path, read, written, deleted and
// listed, with Windows' error numbers.
#include "win/registry.h"

#include <gtest/gtest.h>

#include "support/child_process.h"
#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/sim/core/testing.h"
#include "win/sim/registry/registry_testing.h"

namespace vx::win {
namespace {

// Checks opening, reading, writing, deleting and listing registry keys, and the error each refusal
// gives. Most tests open a key with Open, act through the handle, and look at the store through
// the sim helpers or a child process, to see that a change reached the machine and not just the
// handle. The paths given to Reg calls are relative to a root or an open key, while the sim
// helpers and injected faults name keys in full.
constexpr const char* kTcpip = "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";
constexpr const char* kTcpipFull =
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";

// A failed open is recorded but does not stop the test, which then goes on with a null handle. The
// root may also be a key that is already open.
UniqueHkey Open(std::string_view path, REGSAM access, HKEY root = HKEY_LOCAL_MACHINE) {
  auto key = RegOpenKeyExW(root, path, 0, access);
  EXPECT_EQ(key.error, 0u) << path;
  return UniqueHkey(key.ok() ? key.value : nullptr);
}

// Takes a key path and a value name and hands the number back as the exit code, so it suits small
// values only. A failed query gives 100, which a tested value must therefore avoid.
VX_TEST_CHILD(read_dword) {
  UniqueHkey key(RegOpenKeyExW(HKEY_LOCAL_MACHINE, args.at(0), 0, KEY_READ).value);
  auto value = RegQueryValueExW(key.get(), args.at(1));
  return value.ok() ? static_cast<int>(value.value.number) : 100;
}

using RegistryTest = vx::testing::SimMachineTest;

TEST_F(RegistryTest, AFreshMachineHasTheWellKnownKeys) {
  UniqueHkey tcpip = Open(kTcpip, KEY_READ);
  EXPECT_EQ(RegQueryValueExW(tcpip.get(), "IPEnableRouter").value, RegValue::Dword(0));
  EXPECT_EQ(RegQueryValueExW(tcpip.get(), "Hostname").value, RegValue::Sz("VX-PC"));
  UniqueHkey crypto = Open("SOFTWARE\\Microsoft\\Cryptography", KEY_QUERY_VALUE);
  EXPECT_EQ(RegQueryValueExW(crypto.get(), "MachineGuid").value,
            RegValue::Sz("4c4c4544-0042-3510-8051-b4c04f4d3332"));
  UniqueHkey version = Open("SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", KEY_QUERY_VALUE);
  // The build number is stored as text, while the major version below is a number.
  EXPECT_EQ(RegQueryValueExW(version.get(), "CurrentBuildNumber").value, RegValue::Sz("19045"));
  EXPECT_EQ(RegQueryValueExW(version.get(), "CurrentMajorVersionNumber").value,
            RegValue::Dword(10));
}

TEST_F(RegistryTest, ValuesOfEachTypeRoundTripAndOutliveTheProcess) {
  UniqueHkey key = Open(kTcpip, KEY_ALL_ACCESS);
  // Chosen for their edges: the largest 32-bit number, one that needs more than 32 bits, text
  // outside ASCII, a list with an empty string inside, and the value without a name.
  const std::pair<const char*, RegValue> values[] = {
      {"A Dword", RegValue::Dword(0xFFFFFFFF)},
      {"A Qword", RegValue::Qword(0x1234567890)},
      {"A text", RegValue::Sz("以太网 2")},
      {"A list", RegValue::MultiSz({"one", "", "three"})},
      {"", RegValue::Sz("default")},
  };
  // All are written before any is read, so a write that disturbs an earlier value is noticed.
  for (const auto& [name, value] : values) {
    ASSERT_EQ(RegSetValueExW(key.get(), name, value), 0u) << name;
  }
  for (const auto& [name, value] : values) {
    EXPECT_EQ(RegQueryValueExW(key.get(), name).value, value) << name;
  }
  // Names without regard to case; a write replaces the type as well.
  EXPECT_EQ(RegQueryValueExW(key.get(), "a DWORD").value, RegValue::Dword(0xFFFFFFFF));
  // The value starts as a Dword of 0. Writing it under a lower-case name changes that same value,
  // which the store then holds as a Qword.
  ASSERT_EQ(RegSetValueExW(key.get(), "ipenablerouter", RegValue::Qword(1)), 0u);
  EXPECT_EQ(sim::RegistryValueOf(kTcpipFull, "IPEnableRouter"), RegValue::Qword(1));
  // The exit code 1 is the number just written, read by another process while this one still has
  // the key open.
  EXPECT_EQ(vx::testing::RunChild("read_dword", {kTcpip, "IPEnableRouter"}), 1);

  RegValue too_big = RegValue::Dword(0);
  // One more than a Dword can hold: 0xFFFFFFFF is the limit, so the write is refused and not cut
  // down to 0.
  too_big.number = 0x100000000;
  EXPECT_EQ(RegSetValueExW(key.get(), "big", too_big), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(RegSetValueExW(key.get(), "binary", RegValue{.type = REG_BINARY}),
            ERROR_INVALID_PARAMETER);
}

TEST_F(RegistryTest, MissingKeysAndValuesAreFileNotFound) {
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, "SYSTEM\\NoSuchKey", 0, KEY_READ).error,
            ERROR_FILE_NOT_FOUND);
  // An empty name inside the path is a malformed path, kept apart from a key that is merely
  // missing.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, "SYSTEM\\\\CurrentControlSet", 0, KEY_READ).error,
            ERROR_BAD_PATHNAME);
  EXPECT_EQ(RegOpenKeyExW(HKEY_USERS, "x", 0, KEY_READ).error, ERROR_INVALID_HANDLE);
  UniqueHkey key = Open(kTcpip, KEY_ALL_ACCESS);
  EXPECT_EQ(RegQueryValueExW(key.get(), "Nothing").error, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueW(key.get(), "Nothing"), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(RegDeleteValueW(key.get(), "IPEnableRouter"), 0u);
  EXPECT_EQ(RegQueryValueExW(key.get(), "IPEnableRouter").error, ERROR_FILE_NOT_FOUND);
  // Looks in the store as well, to show that the value is gone there and not just hidden from this
  // handle.
  EXPECT_FALSE(sim::RegistryValueOf(kTcpipFull, "IPEnableRouter").has_value());
}

TEST_F(RegistryTest, TheHandleLimitsWhatCanBeDone) {
  UniqueHkey read = Open(kTcpip, KEY_READ);
  EXPECT_EQ(RegSetValueExW(read.get(), "IPEnableRouter", RegValue::Dword(1)), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteValueW(read.get(), "IPEnableRouter"), ERROR_ACCESS_DENIED);
  // The right to write does not bring the right to read or to list subkeys.
  UniqueHkey set = Open(kTcpip, KEY_SET_VALUE);
  EXPECT_EQ(RegQueryValueExW(set.get(), "IPEnableRouter").error, ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegEnumKeyExW(set.get(), 0).error, ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegSetValueExW(set.get(), "IPEnableRouter", RegValue::Dword(1)), 0u);
  // The generic right is accepted for keys too and covers querying values.
  UniqueHkey generic = Open(kTcpip, GENERIC_READ);
  EXPECT_TRUE(RegQueryValueExW(generic.get(), "IPEnableRouter").ok());

  // Held as a bare handle because the test closes it itself; an owning wrapper would close it once
  // more at the end.
  HKEY closed = RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTcpip, 0, KEY_READ).value;
  ASSERT_EQ(RegCloseKey(closed), 0u);
  EXPECT_EQ(RegCloseKey(closed), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegQueryValueExW(closed, "IPEnableRouter").error, ERROR_INVALID_HANDLE);
}

TEST_F(RegistryTest, SubkeysAreListedInTheRegistrysOrder) {
  const char* kParent = "HKEY_LOCAL_MACHINE\\SOFTWARE\\Vx";
  // Made out of order on purpose, so a listing in order of creation would fail the comparison
  // below.
  for (const char* name : {"beta", "Alpha", "gamma", "0001"}) {
    ASSERT_EQ(sim::SetRegistryValue(std::string(kParent) + "\\" + name, "v", RegValue::Dword(1)),
              0u);
  }
  UniqueHkey parent = Open("SOFTWARE\\Vx", KEY_ENUMERATE_SUB_KEYS);
  std::vector<std::string> names;
  // The loop has no bound of its own and relies on the call failing past the last subkey. With
  // four subkeys, indexes 0 to 3 give names and index 4 gives ERROR_NO_MORE_ITEMS.
  for (DWORD i = 0;; ++i) {
    auto name = RegEnumKeyExW(parent.get(), i);
    if (!name.ok()) {
      EXPECT_EQ(name.error, ERROR_NO_MORE_ITEMS);
      break;
    }
    names.push_back(name.value);
  }
  EXPECT_EQ(names, (std::vector<std::string>{"0001", "Alpha", "beta", "gamma"}));
  // A subkey opens below an open key, spelt in any case.
  UniqueHkey alpha = Open("ALPHA", KEY_QUERY_VALUE, parent.get());
  EXPECT_EQ(RegQueryValueExW(alpha.get(), "V").value, RegValue::Dword(1));
}

TEST_F(RegistryTest, AKeyRemovedUnderAnOpenHandleReadsAsDeleted) {
  ASSERT_EQ(sim::SetRegistryValue("HKEY_LOCAL_MACHINE\\SOFTWARE\\Gone", "v", RegValue::Dword(1)),
            0u);
  // Opened before the key is removed. The handle itself stays valid, so later calls report a
  // deleted key and not an invalid handle or a missing file.
  UniqueHkey key = Open("SOFTWARE\\Gone", KEY_ALL_ACCESS);
  ASSERT_EQ(sim::DeleteRegistryKey("HKEY_LOCAL_MACHINE\\SOFTWARE\\Gone"), 0u);
  EXPECT_EQ(RegQueryValueExW(key.get(), "v").error, ERROR_KEY_DELETED);
  EXPECT_EQ(RegSetValueExW(key.get(), "v", RegValue::Dword(2)), ERROR_KEY_DELETED);
  // An empty path means the key of the handle itself, so this fails as well.
  EXPECT_EQ(RegOpenKeyExW(key.get(), "", 0, KEY_READ).error, ERROR_KEY_DELETED);
}

TEST_F(RegistryTest, FaultsMatchTheKeyPathOrTheValueName) {
  // The argument is the full path with its root, and it matches although it is written in lower
  // case.
  sim::InjectFault({.function = "RegOpenKeyExW",
                    .argument = "hkey_local_machine\\system\\currentcontrolset\\services\\tcpip\\"
                                "parameters",
                    .error = ERROR_ACCESS_DENIED});
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, "SOFTWARE", 0, KEY_READ).error, 0u);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTcpip, 0, KEY_READ).error, ERROR_ACCESS_DENIED);
  // The same open succeeds now: the fault was used up by the failed call above. The open of
  // SOFTWARE before that did not match and left it in place.
  UniqueHkey key = Open(kTcpip, KEY_READ);
  sim::InjectFault(
      {.function = "RegQueryValueExW", .argument = "IPEnableRouter", .error = ERROR_GEN_FAILURE});
  // Another value name passes and does not use up the fault, which then strikes on the name it was
  // set for.
  EXPECT_TRUE(RegQueryValueExW(key.get(), "Hostname").ok());
  EXPECT_EQ(RegQueryValueExW(key.get(), "IPEnableRouter").error, ERROR_GEN_FAILURE);
}

TEST(RegistryStandardUserTest, WritesBelowTheMachineRootNeedElevation) {
  vx::testing::ScopedSimMachine machine({.elevated = false});
  // Refused at the open, before any write is tried.
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTcpip, 0, KEY_SET_VALUE).error, ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kTcpip, 0, KEY_ALL_ACCESS).error,
            ERROR_ACCESS_DENIED);
  UniqueHkey read = Open(kTcpip, KEY_READ);
  EXPECT_TRUE(RegQueryValueExW(read.get(), "IPEnableRouter").ok());
  // The root can serve as a handle without being opened, so the refusal has to hold for a write
  // made directly on it too.
  EXPECT_EQ(RegSetValueExW(HKEY_LOCAL_MACHINE, "x", RegValue::Dword(1)), ERROR_ACCESS_DENIED);
  // The user's own hive stays writable.
  UniqueHkey user = Open("Software", KEY_SET_VALUE, HKEY_CURRENT_USER);
  EXPECT_EQ(RegSetValueExW(user.get(), "x", RegValue::Dword(1)), 0u);
}

}  // namespace
}  // namespace vx::win
