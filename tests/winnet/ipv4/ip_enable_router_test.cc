// IPEnableRouter: written as a DWORD, read as a DWORD or QWORD, and absent
// told apart from 0.
#include "winnet/ipv4/ip_enable_router.h"

#include <gtest/gtest.h>

#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/sim/core/testing.h"
#include "win/sim/registry/registry_testing.h"
#include "winnet/manager.h"

namespace vx::winnet {
namespace {

// Checks what ReadIPEnableRouter reports and what WinManager::SetIPEnableRouter stores, against
// the simulated registry. Tests place or delete the value under kKey directly and then read it, or
// set it through the manager and look at the stored type as well as the number. A reading carries
// both a value and a present flag, because the value is 0 in either case when 0 is stored or
// nothing usable is there. An injected fault is spent on the next matching call, so each is queued
// right before the call it is meant for.
constexpr const char* kKey =
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";

class IpEnableRouterTest : public vx::testing::SimMachineTest {
 protected:
  WinManager manager_;
};

TEST_F(IpEnableRouterTest, AFreshMachineHoldsZero) {
  IPEnableRouterReading r = ReadIPEnableRouter();
  EXPECT_EQ(r.value, 0u);
  EXPECT_TRUE(r.present);
}

TEST_F(IpEnableRouterTest, ReadingTable) {
  struct Case {
    const char* what;
    std::optional<win::RegValue> stored;  // nothing: absent
    std::uint32_t value;
    bool present;
  };
  // A QWORD keeps only its low 32 bits: 0x100000001 reads as 1. A string counts as absent although
  // the name exists, and its text "1" is not parsed.
  const Case cases[] = {
      {"absent", std::nullopt, 0, false},
      {"DWORD 1", win::RegValue::Dword(1), 1, true},
      {"DWORD 2", win::RegValue::Dword(2), 2, true},
      {"QWORD 1", win::RegValue::Qword(1), 1, true},
      {"QWORD above 32 bits", win::RegValue::Qword(0x100000001), 1, true},
      {"a text", win::RegValue::Sz("1"), 0, false},
  };
  // Each case first deletes the value, so the 0 of a fresh machine or the value of the case before
  // cannot pass for its own. The delete's result is dropped because after the "absent" case there
  // is nothing to delete.
  for (const Case& c : cases) {
    (void)win::sim::DeleteRegistryValue(kKey, "IPEnableRouter");
    if (c.stored) {
      ASSERT_EQ(win::sim::SetRegistryValue(kKey, "IPEnableRouter", *c.stored), 0u);
    }
    IPEnableRouterReading r = ReadIPEnableRouter();
    EXPECT_EQ(r.value, c.value) << c.what;
    EXPECT_EQ(r.present, c.present) << c.what;
  }
}

// A refused open is folded into "absent" with value 0, so a caller cannot tell it from a missing
// value.
TEST_F(IpEnableRouterTest, AnUnreadableKeyIsAbsent) {
  win::sim::InjectFault({.function = "RegOpenKeyExW", .error = win::ERROR_ACCESS_DENIED});
  IPEnableRouterReading r = ReadIPEnableRouter();
  EXPECT_FALSE(r.present);
  EXPECT_EQ(r.value, 0u);
}

TEST_F(IpEnableRouterTest, SetWritesADwordReadBack) {
  // Starting from a QWORD shows that the write replaces the type along with the number.
  ASSERT_EQ(win::sim::SetRegistryValue(kKey, "IPEnableRouter", win::RegValue::Qword(7)), 0u);
  ASSERT_TRUE(manager_.SetIPEnableRouter(1).ok());
  EXPECT_EQ(win::sim::RegistryValueOf(kKey, "IPEnableRouter"), win::RegValue::Dword(1));
  IPEnableRouterReading r = ReadIPEnableRouter();
  EXPECT_EQ(r.value, 1u);
  EXPECT_TRUE(r.present);

  // With the value deleted, writing 0 has to create it; only the present flag can show that.
  ASSERT_EQ(win::sim::DeleteRegistryValue(kKey, "IPEnableRouter"), 0u);
  ASSERT_TRUE(manager_.SetIPEnableRouter(0).ok());
  EXPECT_TRUE(ReadIPEnableRouter().present);
}

TEST_F(IpEnableRouterTest, SetFailuresNameTheStep) {
  win::sim::InjectFault({.function = "RegOpenKeyExW", .error = win::ERROR_ACCESS_DENIED});
  Error open = manager_.SetIPEnableRouter(1);
  EXPECT_EQ(open.text(), "open Tcpip\\Parameters: Access is denied.");
  EXPECT_TRUE(IsWin32(open, win::ERROR_ACCESS_DENIED));

  // The open fault is spent by now, so the key opens and the failure comes from the write. Its
  // text names the value that was to be written.
  win::sim::InjectFault(
      {.function = "RegSetValueExW", .argument = "IPEnableRouter", .error = win::ERROR_DISK_FULL});
  Error set = manager_.SetIPEnableRouter(1);
  EXPECT_EQ(set.text(), "set IPEnableRouter=1: There is not enough space on the disk.");
  EXPECT_EQ(win::sim::RegistryValueOf(kKey, "IPEnableRouter"), win::RegValue::Dword(0));
}

// Reading still works here, so only the open for writing needs elevation.
TEST(IpEnableRouterStandardUserTest, WithoutElevationTheKeyDoesNotOpenForWriting) {
  vx::testing::ScopedSimMachine machine({.elevated = false});
  WinManager manager;
  EXPECT_EQ(manager.SetIPEnableRouter(1).text(), "open Tcpip\\Parameters: Access is denied.");
  EXPECT_TRUE(ReadIPEnableRouter().present);
}

}  // namespace
}  // namespace vx::winnet
