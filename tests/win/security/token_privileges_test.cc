// The process token: privilege switches, their previous state, elevation.
#include <gtest/gtest.h>

#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/handles.h"
#include "win/sim/core/testing.h"
#include "win/sim/security/token_testing.h"
#include "win/token.h"

namespace vx::win {
namespace {

// Checks how the process token's privileges are looked up, switched, restored and removed, and
// what elevation gives the token. Tests build requests from privilege names with Entry, which
// finds the number through Luid, apply them with AdjustTokenPrivileges, and read the outcome back
// through sim::GetPrivilegeState. The previous state that a call fills in can be passed back as
// the next request, which is how changes are undone.
LUID Luid(const char* name) { return LookupPrivilegeValueW("", name).value; }

// The attributes say what the request does: SE_PRIVILEGE_ENABLED switches the privilege on, 0
// switches it off, and SE_PRIVILEGE_REMOVED takes it from the token.
LUID_AND_ATTRIBUTES Entry(const char* name, DWORD attributes) {
  return {.Luid = Luid(name), .Attributes = attributes};
}

class TokenPrivilegesTest : public vx::testing::SimMachineTest {
 protected:
  void SetUp() override {
    // Adjusting needs the first right, and getting the previous state back needs the second.
    auto t = OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY);
    ASSERT_TRUE(t.ok());
    token_ = UniqueHandle(t.value);
  }
  UniqueHandle token_;
};

TEST_F(TokenPrivilegesTest, NamesMapToWindowsLuids) {
  struct Case {
    const char* name;
    DWORD luid;
  };
  // The last row repeats SeBackupPrivilege in lower case and expects the same number, 17.
  const Case cases[] = {
      {"SeSecurityPrivilege", 8}, {"SeTakeOwnershipPrivilege", 9}, {"SeBackupPrivilege", 17},
      {"SeRestorePrivilege", 18}, {"SeDebugPrivilege", 20},        {"SeChangeNotifyPrivilege", 23},
      {"sebackupprivilege", 17},
  };
  for (const Case& c : cases) {
    auto luid = LookupPrivilegeValueW("", c.name);
    ASSERT_TRUE(luid.ok()) << c.name;
    EXPECT_EQ(luid.value, (LUID{.LowPart = c.luid, .HighPart = 0})) << c.name;
  }
  EXPECT_EQ(LookupPrivilegeValueW("", "SeBogusPrivilege").error, ERROR_NO_SUCH_PRIVILEGE);
}

TEST_F(TokenPrivilegesTest, PreviousStateHoldsExactlyWhatChangedAndRestoresIt) {
  // One privilege that is off and one that is already on, to see which of them is reported as
  // changed.
  TOKEN_PRIVILEGES ask{{Entry("SeBackupPrivilege", SE_PRIVILEGE_ENABLED),
                        Entry("SeChangeNotifyPrivilege", SE_PRIVILEGE_ENABLED)}};
  TOKEN_PRIVILEGES previous;
  auto r = AdjustTokenPrivileges(token_.get(), false, &ask, &previous);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.last_error, ERROR_SUCCESS);
  EXPECT_TRUE(sim::GetPrivilegeState("SeBackupPrivilege").enabled);
  // Change notify was enabled already: not a change.
  ASSERT_EQ(previous.Privileges.size(), 1u);
  EXPECT_EQ(previous.Privileges[0].Luid, Luid("SeBackupPrivilege"));
  // Zero means it was off before, so handing this entry back switches it off again.
  EXPECT_EQ(previous.Privileges[0].Attributes, 0u);

  r = AdjustTokenPrivileges(token_.get(), false, &previous, nullptr);
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(sim::GetPrivilegeState("SeBackupPrivilege").enabled);
  // It was not in the saved state, so restoring leaves it on.
  EXPECT_TRUE(sim::GetPrivilegeState("SeChangeNotifyPrivilege").enabled);
}

TEST_F(TokenPrivilegesTest, APrivilegeNotHeldSucceedsWithNotAllAssigned) {
  sim::SetPrivilegeHeld("SeBackupPrivilege", false);
  TOKEN_PRIVILEGES ask{{Entry("SeBackupPrivilege", SE_PRIVILEGE_ENABLED),
                        Entry("SeRestorePrivilege", SE_PRIVILEGE_ENABLED)}};
  TOKEN_PRIVILEGES previous;
  auto r = AdjustTokenPrivileges(token_.get(), false, &ask, &previous);
  // The call counts as a success although one privilege was skipped, so callers must look at
  // last_error as well to know that they got all they asked for.
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.last_error, ERROR_NOT_ALL_ASSIGNED);
  EXPECT_EQ(sim::GetPrivilegeState("SeBackupPrivilege").held, false);
  // The ones held still change.
  EXPECT_TRUE(sim::GetPrivilegeState("SeRestorePrivilege").enabled);
  // The privilege not held is left out of the saved state, since nothing about it changed.
  ASSERT_EQ(previous.Privileges.size(), 1u);
  EXPECT_EQ(previous.Privileges[0].Luid, Luid("SeRestorePrivilege"));
}

TEST_F(TokenPrivilegesTest, DisableAllAndRemove) {
  TOKEN_PRIVILEGES previous;
  // With the disable-all flag set no list of privileges is needed, hence the null request.
  auto r = AdjustTokenPrivileges(token_.get(), true, nullptr, &previous);
  EXPECT_TRUE(r.ok);
  EXPECT_FALSE(sim::GetPrivilegeState("SeChangeNotifyPrivilege").enabled);
  // Enabled by default, so the saved state says both.
  bool saw = false;
  // The position in the saved list is not relied on; the entry is searched for, and the flag
  // catches the case where it is missing.
  for (const auto& p : previous.Privileges) {
    if (p.Luid == Luid("SeChangeNotifyPrivilege")) {
      saw = true;
      EXPECT_EQ(p.Attributes, SE_PRIVILEGE_ENABLED | SE_PRIVILEGE_ENABLED_BY_DEFAULT);
    }
  }
  EXPECT_TRUE(saw);
  ASSERT_TRUE(AdjustTokenPrivileges(token_.get(), false, &previous, nullptr).ok);
  // This one is on by default for an elevated token, so it was switched off with the rest and
  // shows that the restore reached more than the entry checked above.
  EXPECT_TRUE(sim::GetPrivilegeState("SeImpersonatePrivilege").enabled);

  TOKEN_PRIVILEGES remove{{Entry("SeDebugPrivilege", SE_PRIVILEGE_REMOVED)}};
  ASSERT_TRUE(AdjustTokenPrivileges(token_.get(), false, &remove, nullptr).ok);
  // Removal goes further than disabling: the token no longer holds the privilege at all.
  EXPECT_FALSE(sim::GetPrivilegeState("SeDebugPrivilege").held);
}

TEST_F(TokenPrivilegesTest, TheHandleLimitsWhatCanBeDone) {
  TOKEN_PRIVILEGES ask{{Entry("SeBackupPrivilege", SE_PRIVILEGE_ENABLED)}};
  TOKEN_PRIVILEGES previous;
  UniqueHandle query_only(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY).value);
  // Without the adjust right even a request that wants no previous state is refused.
  EXPECT_EQ(AdjustTokenPrivileges(query_only.get(), false, &ask, nullptr).last_error,
            ERROR_ACCESS_DENIED);
  UniqueHandle adjust_only(OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES).value);
  // This handle may adjust, but asking for the previous state also needs the query right, so the
  // whole call is refused.
  EXPECT_EQ(AdjustTokenPrivileges(adjust_only.get(), false, &ask, &previous).last_error,
            ERROR_ACCESS_DENIED);
  EXPECT_EQ(GetTokenInformationElevation(adjust_only.get()).error, ERROR_ACCESS_DENIED);
  // Neither the disable-all flag nor a request is given, which leaves nothing to do and counts as
  // a bad parameter.
  EXPECT_EQ(AdjustTokenPrivileges(token_.get(), false, nullptr, nullptr).last_error,
            ERROR_INVALID_PARAMETER);
  // None of the refused calls switched the privilege on, not even the one made with the adjust
  // right.
  EXPECT_FALSE(sim::GetPrivilegeState("SeBackupPrivilege").enabled);
  // Kept as a bare handle because the test closes it itself and then uses the stale value.
  HANDLE closed = OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY).value;
  ASSERT_EQ(CloseHandle(closed), 0u);
  EXPECT_EQ(GetTokenInformationElevation(closed).error, ERROR_INVALID_HANDLE);
}

TEST(TokenShapeTest, ElevationDecidesWhatTheTokenHolds) {
  struct Case {
    bool elevated;
    const char* privilege;
    bool held;
    bool enabled;
  };
  // Held and enabled are separate: an elevated token holds SeBackupPrivilege but starts with it
  // off, a standard one lacks it, and SeTcbPrivilege is missing even with elevation.
  const Case cases[] = {
      {true, "SeBackupPrivilege", true, false},
      {true, "SeTakeOwnershipPrivilege", true, false},
      {true, "SeImpersonatePrivilege", true, true},
      {true, "SeCreateGlobalPrivilege", true, true},
      {true, "SeTcbPrivilege", false, false},
      {false, "SeBackupPrivilege", false, false},
      {false, "SeChangeNotifyPrivilege", true, true},
      {false, "SeShutdownPrivilege", true, false},
  };
  for (const Case& c : cases) {
    // A new machine for each row, as elevation is fixed when the machine is made. The token must
    // be opened after it to belong to that machine.
    vx::testing::ScopedSimMachine machine({.elevated = c.elevated});
    UniqueHandle token(OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY).value);
    EXPECT_EQ(GetTokenInformationElevation(token.get()).value.TokenIsElevated,
              c.elevated ? 1u : 0u);
    sim::PrivilegeState s = sim::GetPrivilegeState(c.privilege);
    EXPECT_EQ(s.held, c.held) << c.privilege << " elevated=" << c.elevated;
    EXPECT_EQ(s.enabled, c.enabled) << c.privilege << " elevated=" << c.elevated;
  }
}

}  // namespace
}  // namespace vx::win
