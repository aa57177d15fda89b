/*
 * Builds the simulated PC adapter by adapter, with the services and Wi-Fi records that go with
 * them, and returns the adapters' identities for later steps to address them by index or GUID. The
 * Wi-Fi adapter comes before its WLAN interface, which is registered under the GUID that
 * AddAdapter returned. A failed EXPECT is recorded without stopping, so a Pc is returned even
 * then.
 */
#include "e2e_pc.h"

#include <gtest/gtest.h>

#include "win/sim/services/services_testing.h"
#include "win/sim/wlan/wlan_testing.h"

namespace vx::wifi::e2e {

Pc MakePc(const PcOptions& options) {
  Pc pc;
  win::sim::AdapterSpec ethernet;
  ethernet.index = 7;
  ethernet.addresses = {{.address = kLanAddress,
                         .prefix_length = 24,
                         .prefix_origin = win::IpPrefixOriginDhcp,
                         .suffix_origin = win::IpSuffixOriginDhcp}};
  ethernet.gateways = {kLanRouter};
  ethernet.dns_servers = {kLanRouter};
  pc.ethernet = win::sim::AddAdapter(ethernet);

  // Not associated: the Wi-Fi has no address and no route.
  win::sim::AdapterSpec wifi = win::sim::WifiAdapterSpec();
  wifi.index = 12;
  pc.wifi = win::sim::AddAdapter(wifi);
  EXPECT_TRUE(win::sim::SetService({.name = "WlanSvc", .state = win::SERVICE_RUNNING}));
  EXPECT_TRUE(win::sim::AddWlanInterface({.guid = pc.wifi.guid}));
  EXPECT_TRUE(win::sim::SetHostedNetwork({}));
  pc.hosted = win::sim::AddAdapter(
      {.friendly_name = "Local Area Connection* 12",
       .description = "Microsoft Hosted Network Virtual Adapter",
       .if_type = win::IF_TYPE_IEEE80211,
       .index = options.hosted_index,
       .physical_address = "a6-6b-b6-11-22-33",
       .oper_status = win::IfOperStatusDown,
       .hardware = false,
       .addresses = {{.address = kHostedAutoAddress,
                      .prefix_length = 16,
                      .prefix_origin = win::IpPrefixOriginWellKnown,
                      .suffix_origin = win::IpSuffixOriginRandom}},
       .component_id = "{5d624f94-8850-40c3-a3fa-a4fd2080baf3}\\vwifimp_wfd",
       .provider_name = "Microsoft",
       .service = "vwifimp",
       .pnp_instance_id = "{5D624F94-8850-40C3-A3FA-A4FD2080BAF3}\\VWIFIMP_WFD\\5&1A2B3C4D&0&11"});
  EXPECT_TRUE(win::sim::SetService({.name = "SharedAccess",
                                    .state = win::SERVICE_RUNNING,
                                    .udp_ports = {{.address = "0.0.0.0", .port = 67}}}));
  return pc;
}

}  // namespace vx::wifi::e2e
