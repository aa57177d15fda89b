// The read-only hosted-network query: what each WLAN answer reads as, the
// values it had before an error, and that it changes nothing and leaves no
// handle or block behind.
#include "winnet/legacy/hosted_network_query.h"

#include <gtest/gtest.h>

#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/services.h"
#include "win/sim/core/testing.h"
#include "win/sim/services/services_testing.h"
#include "win/sim/wlan/wlan_testing.h"

namespace vx::winnet {
namespace {

// Puts the simulated service and WLAN API into one state after another and compares the whole
// profile the query returns: the number of interfaces, then a word for support and one for status.
// A stopped service is an ordinary answer, while a failing call gives an error next to whatever
// was read before it. TearDown checks that handles and memory were released on each of these
// paths.
class HostedNetworkQueryTest : public vx::testing::SimMachineTest {
 protected:
  void TearDown() override {
    EXPECT_EQ(win::sim::OpenWlanHandles(), 0);
    EXPECT_EQ(win::sim::OutstandingWlanMemory(), 0);
  }
};

// A state the query does not know turns both words into unknown and is reported with its number,
// but the interface count is kept.
TEST_F(HostedNetworkQueryTest, HostedStatesReadAsWords) {
  struct Case {
    win::sim::HostedNetworkSpec hosted;
    WLANProfile want;
    std::string error;
  } cases[] = {
      {{.state = win::wlan_hosted_network_idle}, {1, "yes", "inactive"}, ""},
      {{.state = win::wlan_hosted_network_active}, {1, "yes", "active"}, ""},
      {{.state = win::wlan_hosted_network_unavailable}, {1, "no", "unavailable"}, ""},
      {{.supported = false}, {1, "no", "unavailable"}, ""},
      {{.state = 9}, {1, "unknown", "unknown"}, "unknown hosted network state=9"},
  };
  for (const Case& c : cases) {
    // Each case gets its own machine, so no hosted state carries over into the next.
    vx::testing::ScopedSimMachine machine;
    ASSERT_TRUE(win::sim::MakeHostedNetworkReady());
    ASSERT_TRUE(win::sim::SetHostedNetwork(c.hosted));
    WLANProfileQuery q = QueryLegacyWLANProfileReadOnly();
    EXPECT_EQ(q.profile, c.want) << c.hosted.state;
    EXPECT_EQ(q.error.text(), c.error);
    // The state is still the one the case set, so the query did not alter it.
    EXPECT_EQ(win::sim::HostedNetworkSettingsOf()->state, c.hosted.state);
    // The case's machine resets the process's handles: check before it goes.
    EXPECT_EQ(win::sim::OpenWlanHandles(), 0) << c.hosted.state;
    EXPECT_EQ(win::sim::OutstandingWlanMemory(), 0) << c.hosted.state;
  }
}

TEST_F(HostedNetworkQueryTest, AStoppedServiceIsUnavailableWithoutTouchingTheWlanApi) {
  ASSERT_TRUE(win::sim::SetService({.name = "WlanSvc"}));
  WLANProfileQuery q = QueryLegacyWLANProfileReadOnly();
  EXPECT_FALSE(q.error);
  // No interfaces are counted and support stays unknown, because the WLAN API was never asked.
  EXPECT_EQ(q.profile, (WLANProfile{0, "unknown", "unavailable"}));
  EXPECT_EQ(win::sim::WlanCallCount("WlanOpenHandle"), 0);
  // Reading the state must not start the service either.
  EXPECT_EQ(win::sim::ServiceStartCount("WlanSvc"), 0);
}

TEST_F(HostedNetworkQueryTest, FailuresNameTheStepAndKeepWhatWasRead) {
  ASSERT_TRUE(win::sim::MakeHostedNetworkReady());
  ASSERT_TRUE(win::sim::AddWlanInterface());
  win::sim::InjectFault(
      {.function = "WlanHostedNetworkQueryStatus", .error = win::ERROR_ACCESS_DENIED});
  WLANProfileQuery q = QueryLegacyWLANProfileReadOnly();
  EXPECT_EQ(q.error.text(), "WlanHostedNetworkQueryStatus native=5");
  // Interfaces are counted before the hosted status is read, so the 2 survives the failure while
  // both words stay unknown.
  EXPECT_EQ(q.profile, (WLANProfile{2, "unknown", "unknown"}));

  win::sim::InjectFault({.function = "WlanEnumInterfaces", .error = win::ERROR_NOT_ENOUGH_MEMORY});
  EXPECT_EQ(QueryLegacyWLANProfileReadOnly().error.text(), "WlanEnumInterfaces native=8");

  // A service that is still starting is not treated as stopped: the query goes on to open a
  // handle, and that call fails with 1062.
  ASSERT_TRUE(win::sim::SetService(
      {.name = "WlanSvc", .state = win::SERVICE_START_PENDING, .pending_queries = -1}));
  EXPECT_EQ(QueryLegacyWLANProfileReadOnly().error.text(), "WlanOpenHandle native=1062");

  win::sim::InjectFault({.function = "OpenSCManagerW", .error = win::ERROR_ACCESS_DENIED});
  q = QueryLegacyWLANProfileReadOnly();
  EXPECT_EQ(q.error.text(), "query WlanSvc: OpenSCManagerW: Access is denied.");
  // The added text around the error keeps the Win32 code within reach of callers.
  EXPECT_EQ(FindWin32(q.error), win::ERROR_ACCESS_DENIED);
}

}  // namespace
}  // namespace vx::winnet
