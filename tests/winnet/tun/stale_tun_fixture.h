// Machines for the stale-TUN tests: the product's Wintun adapter and its
// leftovers as SetupAPI and the adapter list show them.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "base/strcat.h"
#include "win/iphlpapi.h"
#include "win/sim/devices/device_testing.h"
#include "win/sim/network/network_testing.h"
#include "winnet/journals/journal_fixture.h"

namespace vx::winnet::testing {

inline std::string WintunInstanceId(std::string_view guid) { return StrCat("SWD\\WINTUN\\", guid); }

// A present Wintun adapter named `name`.
inline win::sim::AdapterIdentity AddWintunAdapter(
    const std::string& name, const std::string& guid,
    const std::string& description = "Wintun Userspace Tunnel") {
  return win::sim::AddAdapter({.friendly_name = name,
                               .description = description,
                               .if_type = win::IF_TYPE_PROP_VIRTUAL,
                               .guid = guid,
                               .physical_address = "",
                               .hardware = false,
                               .component_id = "wintun",
                               .provider_name = "WireGuard LLC",
                               .service = "wintun",
                               .pnp_instance_id = WintunInstanceId(guid)});
}

// An installed Wintun device that is not present, and its instance ID.
inline std::string PhantomInstanceId(std::string_view name) {
  return StrCat("SWD\\WINTUN\\", name);
}
inline void AddWintunPhantom(const std::string& name, const std::string& guid) {
  ASSERT_EQ(win::sim::AddNotPresentNetDevice(
                {.instance_id = PhantomInstanceId(name), .friendly_name = name, .guid = guid}),
            0u);
}

inline void PlantBypassPending() {
  BypassJournal j = SampleBypass();
  j.stage = "tun_cleanup_pending";
  vx::testing::WriteRaw(kBypassPath, EncodeBypassJournal(j));
}

inline void PlantGatewayPending(const char* tun_guid = kTunGuid) {
  GatewayRouterJournal j = SampleGateway();
  j.stage = "tun_cleanup_pending";
  j.tun_guid = tun_guid;
  vx::testing::WriteRaw(kGatewayPath, EncodeGatewayRouterJournal(j));
}

// The engine's journal for the adapter it was about to create.
inline void PlantTunAdapterJournal(const char* tun_guid = kTunGuid) {
  vx::testing::WriteRaw(kTunAdapterPath, EncodeTunAdapterJournal(SampleTunAdapter(tun_guid)));
}

}  // namespace vx::winnet::testing
