// The gateway address counts as usable only once a socket can be bound to
// it: present on the machine and past duplicate address detection.
#include <gtest/gtest.h>

#include <optional>

#include "support/sim_machine.h"
#include "win/sim/network/network_testing.h"
#include "winnet/bypass/bypass_fixture.h"
#include "winnet/bypass/bypass_setup.h"

namespace vx::winnet {
namespace {

TEST(GatewayBindableProbeTest, OnlyAnAddressPastDetectionCanBeBound) {
  struct Case {
    const char* name;
    std::optional<win::NL_DAD_STATE> state;  // none: the address is absent
    bool bindable;
  };
  const Case cases[] = {
      {"absent", std::nullopt, false},
      {"tentative", win::IpDadStateTentative, false},
      {"duplicate", win::IpDadStateDuplicate, false},
      {"preferred", win::IpDadStatePreferred, true},
      {"deprecated", win::IpDadStateDeprecated, true},
  };
  for (const Case& c : cases) {
    vx::testing::ScopedSimMachine machine;
    win::sim::Laptop laptop = win::sim::MakeLaptop();
    win::sim::AdapterSpec hotspot = testing::HostedAdapterSpec();
    hotspot.addresses.clear();
    if (c.state) {
      hotspot.addresses.push_back(
          {.address = "192.168.137.1", .prefix_length = 24, .dad_state = *c.state});
    }
    win::sim::AddAdapter(hotspot);
    EXPECT_EQ(ProbeGatewayBindableNative(), c.bindable) << c.name;
    // The probe's socket is closed at once: asking again gives the same.
    EXPECT_EQ(ProbeGatewayBindableNative(), c.bindable) << c.name;
  }
}

}  // namespace
}  // namespace vx::winnet
