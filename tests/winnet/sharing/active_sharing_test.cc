// The sharing inspection the ics-inspect helper runs: every connection
// visited, and each failure marked with the step it stopped in.
#include "winnet/sharing/active_sharing.h"

#include <gtest/gtest.h>

#include "base/strcat.h"
#include "win/com.h"
#include "win/sim/com/sharing_testing.h"
#include "win/sim/core/testing.h"
#include "win/sim/network/network_testing.h"
#include "winnet/com/com_leak_check.h"

namespace vx::winnet {
namespace {

// Runs HasActiveSharingNativeObserved against a simulated laptop and checks both its answer and
// the step attached to its failures. Inspect passes an observer that stores reported phases in
// tracker_, while the expectations read the phase from the returned error. Each test first changes
// the simulated sharing state or injects a fault, then inspects. Overriding SetUp replaces the
// base version, hence the explicit call to it.
class ActiveSharingTest : public testing::ComLeakCheckTest {
 protected:
  void SetUp() override {
    ComLeakCheckTest::SetUp();
    laptop_ = win::sim::MakeLaptop();
  }
  Result<bool> Inspect() {
    return HasActiveSharingNativeObserved(Context::Background(),
                                          [this](std::string_view p) { tracker_.Set(p); });
  }
  win::sim::Laptop laptop_;
  HNetSharePhaseTracker tracker_;
};

TEST_F(ActiveSharingTest, AnyConnectionThatSharesMakesItActive) {
  auto none = Inspect();
  ASSERT_TRUE(none.ok()) << none.error().text();
  // Nothing shared is a successful answer of false, not an error.
  EXPECT_FALSE(*none);
  // The last connection of the list: every one is visited.
  ASSERT_EQ(win::sim::ShareConnection(laptop_.ethernet.guid, win::ICSSHARINGTYPE_PRIVATE), 0u);
  auto active = Inspect();
  ASSERT_TRUE(active.ok()) << active.error().text();
  EXPECT_TRUE(*active);
}

TEST_F(ActiveSharingTest, ElementsThatAnswerTheirPropertiesThemselvesWorkToo) {
  ASSERT_EQ(win::sim::SetConnectionsAnswerProps(true), 0u);
  ASSERT_EQ(win::sim::ShareConnection(laptop_.wifi.guid, win::ICSSHARINGTYPE_PUBLIC), 0u);
  auto active = Inspect();
  ASSERT_TRUE(active.ok()) << active.error().text();
  EXPECT_TRUE(*active);
}

TEST_F(ActiveSharingTest, EachFailureCarriesItsStep) {
  const auto kFail = static_cast<win::DWORD>(win::E_FAIL);
  struct Case {
    win::sim::Fault fault;
    std::string_view phase;
  };
  // Two different faults map to enum_connections: getting the enumerator and fetching from it
  // count as one step.
  const Case cases[] = {
      {{.function = "CoInitializeEx", .error = kFail}, "com_init"},
      {{.function = "CoCreateInstance", .argument = "HNetCfg.HNetShare", .error = kFail},
       "manager_create"},
      {{.function = "QueryInterface", .argument = "HNetCfg.HNetShare", .error = kFail},
       "manager_query"},
      {{.function = "IDispatch::Invoke",
        .argument = "HNetCfg.HNetShare.SharingInstalled",
        .error = kFail},
       "sharing_installed"},
      {{.function = "IDispatch::Invoke",
        .argument = "HNetCfg.HNetShare.EnumEveryConnection",
        .error = kFail},
       "enum_connections"},
      {{.function = "IEnumVARIANT::Next", .argument = "HNetCfg.Connections", .error = kFail},
       "enum_connections"},
      {{.function = "INetSharingManager::get_INetSharingConfigurationForINetConnection",
        .error = kFail},
       "sharing_config"},
      {{.function = "INetSharingConfiguration::get_SharingEnabled", .error = kFail},
       "sharing_enabled"},
  };
  for (const Case& c : cases) {
    // A fault left from the preceding case could stop the inspection at an earlier step and hide
    // the one under test.
    win::sim::ClearFaults();
    win::sim::InjectFault(c.fault);
    auto inspected = Inspect();
    ASSERT_FALSE(inspected.ok()) << c.phase;
    EXPECT_EQ(HNetSharePhaseOf(inspected.error()), c.phase) << inspected.error().text();
    // The text names only the step; the reason for the failure has to be read through cause().
    EXPECT_EQ(inspected.error().text(), StrCat("HNetShare failed: phase=", c.phase));
  }
}

TEST_F(ActiveSharingTest, SharingNotInstalled) {
  ASSERT_EQ(win::sim::SetSharingInstalled(false), 0u);
  auto inspected = Inspect();
  ASSERT_FALSE(inspected.ok());
  EXPECT_EQ(HNetSharePhaseOf(inspected.error()), "sharing_installed");
  // Here the property is read successfully and says false, unlike the injected SharingInstalled
  // failure above. Both end in the phase sharing_installed, so the cause is what tells them apart.
  EXPECT_EQ(inspected.error().cause().text(), "SharingInstalled=false");
}

}  // namespace
}  // namespace vx::winnet
