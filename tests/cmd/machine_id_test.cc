// The machine identifier app mode derives: the machine's GUID, else its
// host name, else nothing behind the prefix; any failure of a read only
// moves on to the next.
#include "vx-engine/machine_id.h"

#include <gtest/gtest.h>

#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/registry.h"

namespace vx::cmd {
namespace {

constexpr const char* kCryptography = "SOFTWARE\\Microsoft\\Cryptography";

// Deleting asserts success, so nullopt needs a machine that starts with a MachineGuid value. A
// failed ASSERT leaves only this helper; the calling test carries on.
void SetMachineGuid(const std::optional<win::RegValue>& value) {
  auto key = win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, kCryptography, 0, win::KEY_SET_VALUE);
  ASSERT_TRUE(key.ok());
  win::UniqueHkey owned(key.value);
  if (value) {
    ASSERT_EQ(win::RegSetValueExW(owned.get(), "MachineGuid", *value), 0u);
  } else {
    ASSERT_EQ(win::RegDeleteValueW(owned.get(), "MachineGuid"), 0u);
  }
}

TEST(MachineIdTest, TheGuidThenTheHostName) {
  EXPECT_EQ(DeriveMachineID("g-1", "HOST"), "wifi-g-1");
  EXPECT_EQ(DeriveMachineID("", "HOST"), "wifi-HOST");
  EXPECT_EQ(DeriveMachineID("", ""), "wifi-");
}

TEST(MachineIdTest, TheMachinesOwnValuesAndEachFailure) {
  struct Case {
    std::string name;
    std::optional<win::RegValue> guid;  // nullopt: the value deleted
    std::vector<win::sim::Fault> faults;
    std::string want;
  };
  // The fault cases keep a usable "g-3" in the registry, so getting the host name shows that the
  // failed read caused the fallback. White space alone trims to an empty string and counts as no
  // GUID, and a number is not taken as text.
  const std::vector<Case> cases = {
      {"the guid, trimmed", win::RegValue::Sz("  4c4c4544-0042 \r\n"), {}, "wifi-4c4c4544-0042"},
      {"an expandable string",
       win::RegValue{.type = win::REG_EXPAND_SZ, .text = "g-2"},
       {},
       "wifi-g-2"},
      {"no guid", std::nullopt, {}, "wifi-Studio-7"},
      {"white space alone", win::RegValue::Sz(" \t"), {}, "wifi-Studio-7"},
      {"another type", win::RegValue::Dword(7), {}, "wifi-Studio-7"},
      {"a key that cannot be opened",
       win::RegValue::Sz("g-3"),
       {{.function = "RegOpenKeyExW", .error = win::ERROR_ACCESS_DENIED}},
       "wifi-Studio-7"},
      {"a value that cannot be read",
       win::RegValue::Sz("g-3"),
       {{.function = "RegQueryValueExW", .error = win::ERROR_ACCESS_DENIED}},
       "wifi-Studio-7"},
      {"neither",
       std::nullopt,
       {{.function = "GetComputerNameExW", .error = win::ERROR_NOT_ENOUGH_MEMORY}},
       "wifi-"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A machine for each case, so that a GUID set or deleted by one does not decide the result of
    // the next.
    vx::testing::ScopedSimMachine machine({.computer_name = "Studio-7"});
    SetMachineGuid(c.guid);
    // Injected only after SetMachineGuid, which opens the same key through RegOpenKeyExW and would
    // otherwise run into the fault meant for DeriveMachineID.
    for (const win::sim::Fault& f : c.faults) win::sim::InjectFault(f);
    EXPECT_EQ(DeriveMachineID(), c.want);
  }
}

}  // namespace
}  // namespace vx::cmd
