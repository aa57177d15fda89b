// The probes of a start's pre-state: the sharing service's state (the
// states in between and every failure read "unknown"), the radio and the
// driver of the chosen adapter.
#include "modernhotspot/winrt/pre_environment.h"

#include <gtest/gtest.h>

#include "modernhotspot/winrt/guid_text.h"
#include "platform_fixture.h"
#include "win/sim/network/network_testing.h"
#include "win/sim/services/services_testing.h"
#include "win/sim/wlan/wlan_testing.h"

namespace vx::modernhotspot::winrt {
namespace {

using PreEnvironmentTest = testing::PlatformTest;

TEST_F(PreEnvironmentTest, ServiceStatesReadAsTheirNames) {
  struct Case {
    win::DWORD state;
    const char* text;
  };
  // A pending start and a pending stop have names of their own; paused and continue pending both
  // fold into "unknown". That is also the answer for a service that does not exist, so "unknown"
  // does not tell a reader whether the query failed.
  const Case cases[] = {
      {win::SERVICE_STOPPED, "stopped"},
      {win::SERVICE_START_PENDING, "start_pending"},
      {win::SERVICE_STOP_PENDING, "stop_pending"},
      {win::SERVICE_RUNNING, "running"},
      {win::SERVICE_PAUSED, "unknown"},
      {win::SERVICE_CONTINUE_PENDING, "unknown"},
  };
  for (const Case& c : cases) {
    ASSERT_TRUE(win::sim::SetService({.name = "SharedAccess",
                                      .state = c.state,
                                      .pending_queries = -1,
                                      .stop_pending_queries = -1}));
    EXPECT_EQ(ServiceStateForTelemetry("SharedAccess"), c.text);
  }
  EXPECT_EQ(ServiceStateForTelemetry("NoSuchService"), "unknown");
  // Covers the failed lookup as well as the six reads: each probe has to close the handles it
  // opened on every path.
  EXPECT_EQ(win::sim::OpenServiceHandles(), 0);
}

TEST_F(PreEnvironmentTest, CollectsServiceRadioAndDriver) {
  ASSERT_TRUE(win::sim::MakeHostedNetworkReady());
  ASSERT_TRUE(win::sim::SetService({.name = "SharedAccess", .state = win::SERVICE_RUNNING}));
  win::sim::AdapterIdentity wifi = win::sim::AddAdapter(win::sim::WifiAdapterSpec());
  ASSERT_TRUE(win::sim::AddWlanInterface({.guid = wifi.guid}));
  ASSERT_TRUE(win::sim::SetWlanRadioState(wifi.guid, {{.hardware = win::dot11_radio_state_off}}));
  // The probe takes a binary GUID, while the simulated adapter carries text, hence the conversion.
  // Only the radio's hardware switch is off here, and it must read as hardware off. The date is
  // expected in year-month-day form, and the problem code must have been readable.
  PreEnvironment env = CollectNativePreEnvironment(*NormalizeGUID(wifi.guid));
  EXPECT_EQ(env.sharing_service_state, "running");
  EXPECT_EQ(env.radio_state, kRadioHardwareOff);
  EXPECT_EQ(env.driver_provider, "intel");
  EXPECT_EQ(env.driver_date, "2023-06-21");
  EXPECT_TRUE(env.problem_code_known);
}

}  // namespace
}  // namespace vx::modernhotspot::winrt
