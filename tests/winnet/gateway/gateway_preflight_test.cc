// The gateway preflight on the simulated machine: the network it describes
// when the PC can be the gateway, and for each way it cannot, the code, the
// stage, the cause and how much of the snapshot was known by then.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "support/sim_machine.h"
#include "win/com.h"
#include "win/errors.h"
#include "win/sim/com/com_testing.h"
#include "win/sim/netlist/netlist_testing.h"
#include "win/sim/network/network_testing.h"
#include "winnet/gateway/gateway_error.h"
#include "winnet/manager.h"

namespace vx::winnet {
namespace {

namespace sim = win::sim;

// The laptop's Wi-Fi.
constexpr std::uint32_t kWifi = 12;

// An empty gateway leaves the spec's gateway list as it was, so the adapter comes up with no
// default route of its own. The on-link and no-route cases start from that and then add a route by
// hand or leave it out.
sim::AdapterSpec EthernetOn(std::uint32_t index, std::string address, std::uint8_t prefix,
                            std::string gateway) {
  sim::AdapterSpec spec;
  spec.index = index;
  spec.addresses = {{.address = std::move(address), .prefix_length = prefix}};
  if (!gateway.empty()) spec.gateways = {std::move(gateway)};
  return spec;
}

// Whether some cause below `err` has a text that starts with `prefix`;
// with an empty prefix, whether there is no cause at all.
bool CauseStartsWith(const Error& err, std::string_view prefix) {
  // With no cause expected the match is strict: a cause with any text at all fails the case.
  if (prefix.empty()) return !err.cause();
  // The walk starts at the first cause and leaves out `err` itself. That matters where the
  // expected cause reads the same as the code, as with "gateway_no_default_route": the text has to
  // come from a level below. An empty Error ends the chain.
  for (const Error* e = &err.cause(); *e; e = &e->cause()) {
    // A prefix is enough, so a case can pin the failing call, as in "OpenProcessToken: ", and
    // leave the system's message after it open.
    if (e->text().starts_with(prefix)) return true;
  }
  return false;
}

// Serves only the output of a failed check. It shows the first cause, while the match above may
// lie deeper in the chain.
std::string CauseText(const Error& err) { return err.cause() ? err.cause().text() : "(none)"; }

// COM calls fail with an HRESULT.
constexpr auto kComFailure = static_cast<win::DWORD>(win::E_FAIL);

// The default error, ERROR_GEN_FAILURE, is also what the case of the unreadable IPv6 routes
// depends on: its expected cause is the system's message for that code.
void FaultOn(std::string function, std::string argument = {},
             win::DWORD error = win::ERROR_GEN_FAILURE) {
  sim::InjectFault(
      {.function = std::move(function), .argument = std::move(argument), .error = error});
}

// Each case builds its own machine, runs the preflight on it and compares the whole snapshot. The
// table covers the choice of adapter, the category names and the IPv6 states that do not stand in
// the way.
TEST(GatewayPreflightTest, DescribesTheNetworkOfTheDefaultRoute) {
  struct Case {
    const char* name;
    std::function<void()> build;
    // Left empty in the table because the GUID is known only once the adapter exists. The loop
    // fills it in from the adapter list by index before comparing.
    GatewayPreflight want;  // its GUID is the chosen adapter's
  };
  const Case cases[] = {
      {"the laptop's Wi-Fi, a public network",
       [] { sim::MakeLaptop(); },
       {kWifi, "", "192.168.1.23", 24, "192.168.1.1", "8.8.8.8", "wifi", "public"}},
      {"Ethernet on a private network",
       [] {
         auto id = sim::AddAdapter(EthernetOn(7, "172.16.4.9", 22, "172.16.4.1"));
         // Category 1 is a private network, which the snapshot must name "private". A failed
         // ASSERT in here leaves only the lambda, so the preflight still runs after the failure is
         // recorded.
         ASSERT_EQ(sim::SetNetworkCategory(id.guid, 1), 0u);
       },
       {7, "", "172.16.4.9", 22, "172.16.4.1", "8.8.8.8", "ethernet", "private"}},
      {"a virtual adapter is passed over even when its route is cheaper",
       [] {
         sim::AddAdapter(EthernetOn(7, "10.1.0.5", 24, "10.1.0.1"));
         sim::AdapterSpec hyperv = EthernetOn(9, "10.2.0.5", 24, "10.2.0.1");
         // The description is what tells this adapter from the plain Ethernet one. Address, prefix
         // and gateway have the same shape on both.
         hyperv.description = "Hyper-V Virtual Ethernet Adapter";
         // The metric counts only once the automatic one is off. With a manual 1 this route would
         // win if cost alone decided, so choosing adapter 7 shows that virtual adapters are
         // dropped before costs are compared.
         hyperv.ipv4_automatic_metric = false;
         hyperv.ipv4_metric = 1;
         sim::AddAdapter(hyperv);
       },
       {7, "", "10.1.0.5", 24, "10.1.0.1", "8.8.8.8", "ethernet", "public"}},
      {"an IPv6 default route on-link does not count",
       [] {
         sim::MakeLaptop();
         // No next hop is given, so the route is on-link and the preflight passes. The same route
         // via fe80::1 is refused in the failure table below.
         ASSERT_EQ(sim::AddRoute({.destination = "::/0", .index = kWifi}), 0u);
       },
       {kWifi, "", "192.168.1.23", 24, "192.168.1.1", "8.8.8.8", "wifi", "public"}},
      {"a machine without IPv6 routing",
       [] {
         sim::MakeLaptop();
         // ERROR_NOT_SUPPORTED on the IPv6 table counts as having no IPv6 routes. The same call
         // failing with ERROR_GEN_FAILURE ends in gateway_ipv6_bypass_risk instead, so the error
         // code decides between the two.
         FaultOn("GetIpForwardTable2", "AF_INET6", win::ERROR_NOT_SUPPORTED);
       },
       {kWifi, "", "192.168.1.23", 24, "192.168.1.1", "8.8.8.8", "wifi", "public"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Made before `build` runs, since the builder adds its adapters, routes and faults to the
    // current machine. A fresh one for each case keeps a fault from reaching the next.
    vx::testing::ScopedSimMachine machine;
    c.build();
    WinManager manager;
    GatewayPreflightOutcome got = manager.GatewayPreflightContext(Context::Background());
    ASSERT_FALSE(got.error) << got.error.text();
    GatewayPreflight want = c.want;
    auto adapters = manager.ListAdapters();
    ASSERT_TRUE(adapters.ok());
    for (const Adapter& a : *adapters) {
      if (a.index == want.physical_if_index) want.physical_guid = a.guid;
    }
    EXPECT_EQ(got.preflight, want);
    // Nothing the preflight took from COM may outlive it: the objects are released and the
    // apartment is left as many times as it was entered, even while the manager is still alive.
    EXPECT_EQ(sim::LiveComObjectCount(), 0);
    EXPECT_EQ(sim::ApartmentDepth(), 0);
  }
}

// Each case spoils one thing and states the code, the stage, a cause and how far the snapshot got.
// The stages show the order of work: the network profile is already known when the IPv6 routes are
// checked, and the final validation comes after both.
TEST(GatewayPreflightTest, EachFailureHasItsCodeStageAndCause) {
  // The order carries meaning, because the checks compare with >= and each level includes the ones
  // before it. At kAddress, for example, index, GUID, DNS and local address are filled while the
  // profile is still empty.
  enum Known { kNothing, kRoute, kAddress, kProfile };
  struct Case {
    const char* name;
    std::function<void()> build;
    const char* code;
    const char* stage;
    const char* cause;  // the start of some cause's text; "" for none
    Known known;        // how much of the snapshot was filled
  };
  // Builds the laptop first and then applies the change, which may need the Wi-Fi to exist
  // already. `more` is captured by copy because the returned function runs long after this call
  // has ended.
  auto laptop_with = [](std::function<void()> more) {
    return [more] {
      sim::MakeLaptop();
      more();
    };
  };
  const Case cases[] = {
      {"the token cannot be opened", laptop_with([] { FaultOn("OpenProcessToken"); }),
       "gateway_admin_required", "validate_input", "OpenProcessToken: ", kNothing},
      {"not elevated",
       laptop_with([] { FaultOn("GetTokenInformationElevation", "", win::ERROR_INVALID_HANDLE); }),
       "gateway_admin_required", "validate_input", "", kNothing},
      {"the adapter list cannot be read",
       laptop_with([] { FaultOn("GetAdaptersAddresses", "AF_INET"); }), "gateway_no_default_route",
       "adapter_inventory", "GetAdaptersAddresses(size): ", kNothing},
      {"the route table cannot be read",
       laptop_with([] { FaultOn("GetIpForwardTable2", "AF_INET"); }), "gateway_no_default_route",
       "physical_adapter_missing", "gateway_no_default_route", kNothing},
      {"no default route", [] { sim::AddAdapter(EthernetOn(7, "192.168.5.2", 24, "")); },
       "gateway_no_default_route", "physical_adapter_missing", "gateway_no_default_route",
       kNothing},
      {"only an on-link default route",
       [] {
         sim::AddAdapter(EthernetOn(7, "192.168.5.2", 24, ""));
         // A default route without a next hop names no router, so it is treated like having no
         // default route at all.
         ASSERT_EQ(sim::AddRoute({.destination = "0.0.0.0/0", .index = 7}), 0u);
       },
       "gateway_no_default_route", "physical_adapter_missing", "gateway_no_default_route",
       kNothing},
      {"a default route via a public next hop",
       [] { sim::AddAdapter(EthernetOn(7, "203.0.113.5", 24, "203.0.113.1")); },
       "gateway_no_default_route", "physical_adapter_missing", "gateway_no_default_route",
       kNothing},
      {"two equal default routes through two adapters",
       [] {
         for (auto [index, address, gateway] : {std::tuple{7u, "192.168.5.2", "192.168.5.1"},
                                                std::tuple{8u, "192.168.6.2", "192.168.6.1"}}) {
           sim::AdapterSpec spec = EthernetOn(index, address, 24, gateway);
           spec.friendly_name = "Ethernet " + std::to_string(index);
           // Both adapters get the manual metric 25, so the two routes tie by construction and not
           // by what an automatic metric happens to come to.
           spec.ipv4_automatic_metric = false;
           spec.ipv4_metric = 25;
           sim::AddAdapter(spec);
         }
       },
       "gateway_adapter_unsupported", "physical_adapter_missing",
       "multiple equal-cost default routes", kNothing},
      {"two private addresses in the gateway's subnet", laptop_with([] {
         ASSERT_EQ(sim::AddAddress(kWifi, {.address = "192.168.1.24", .prefix_length = 24}), 0u);
       }),
       "gateway_adapter_unsupported", "physical_adapter_identity",
       "physical interface has ambiguous private IPv4 addresses", kAddress},
      {"a host address alone",
       [] {
         sim::AdapterSpec spec = EthernetOn(7, "192.168.5.2", 32, "");
         sim::AddAdapter(spec);
         ASSERT_EQ(
             sim::AddRoute({.destination = "0.0.0.0/0", .next_hop = "192.168.5.1", .index = 7}),
             0u);
       },
       "gateway_no_private_ipv4", "physical_adapter_identity", "", kRoute},
      {"a prefix reaching past the private range",
       [] { sim::AddAdapter(EthernetOn(7, "10.0.0.5", 7, "10.0.0.1")); },
       "gateway_prefix_unsupported", "physical_adapter_identity",
       "connected IPv4 prefix is not entirely private", kAddress},
      {"COM cannot be joined", laptop_with([] { FaultOn("CoInitializeEx", "", kComFailure); }),
       "gateway_network_profile_unavailable", "adapter_identity",
       "CoInitializeEx NetworkListManager: ", kAddress},
      {"no Network List Manager", laptop_with([] { FaultOn("CoCreateInstance", "", kComFailure); }),
       "gateway_network_profile_unavailable", "adapter_identity",
       "create NetworkListManager: ", kAddress},
      {"the connections cannot be listed",
       laptop_with([] { FaultOn("INetworkListManager::GetNetworkConnections", "", kComFailure); }),
       "gateway_network_profile_unavailable", "adapter_identity",
       "enumerate network connections: ", kAddress},
      {"a connection's adapter cannot be read",
       laptop_with([] { FaultOn("INetworkConnection::GetAdapterId", "", kComFailure); }),
       "gateway_network_profile_unavailable", "adapter_identity",
       "read network adapter identity: ", kAddress},
      {"the network cannot be read",
       laptop_with([] { FaultOn("INetworkConnection::GetNetwork", "", kComFailure); }),
       "gateway_network_profile_unavailable", "adapter_identity",
       "read adapter network: ", kAddress},
      {"the category cannot be read",
       laptop_with([] { FaultOn("INetwork::GetCategory", "", kComFailure); }),
       "gateway_network_profile_unavailable", "adapter_identity",
       "read network category: ", kAddress},
      {"a category Windows does not define",
       [] { ASSERT_EQ(sim::SetNetworkCategory(sim::MakeLaptop().wifi.guid, 7), 0u); },
       "gateway_network_profile_unavailable", "adapter_identity", "unknown network category",
       kAddress},
      {"no connection on the adapter",
       [] { ASSERT_EQ(sim::SetNetworkConnectionCount(sim::MakeLaptop().wifi.guid, 0), 0u); },
       "gateway_network_profile_unavailable", "adapter_identity",
       "network profile not found for adapter", kAddress},
      {"two networks on the adapter",
       [] { ASSERT_EQ(sim::SetNetworkConnectionCount(sim::MakeLaptop().wifi.guid, 2), 0u); },
       "gateway_network_profile_unavailable", "adapter_identity",
       "multiple network profiles found for adapter", kAddress},
      {"a domain network",
       [] { ASSERT_EQ(sim::SetNetworkCategory(sim::MakeLaptop().wifi.guid, 2), 0u); },
       "gateway_enterprise_network_unsupported", "adapter_identity", "", kProfile},
      {"an IPv6 default route via a router", laptop_with([] {
         ASSERT_EQ(sim::AddRoute({.destination = "::/0", .next_hop = "fe80::1", .index = kWifi}),
                   0u);
       }),
       "gateway_ipv6_bypass_risk", "physical_row_read", "", kProfile},
      {"IPv6 routes that cannot be read",
       laptop_with([] { FaultOn("GetIpForwardTable2", "AF_INET6"); }), "gateway_ipv6_bypass_risk",
       "physical_row_read", "A device attached to the system is not functioning.", kProfile},
      {"a next hop that is the PC itself",
       [] { sim::AddAdapter(EthernetOn(7, "192.168.5.2", 24, "192.168.5.2")); },
       "gateway_adapter_unsupported", "validate_input", "invalid gateway preflight network",
       kProfile},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vx::testing::ScopedSimMachine machine;
    c.build();
    WinManager manager;
    GatewayPreflightOutcome got = manager.GatewayPreflightContext(Context::Background());
    ASSERT_TRUE(got.error);
    EXPECT_EQ(GatewayCodeOf(got.error), c.code);
    // The error's own text is just the code. Details such as the failing call are found only in
    // its causes.
    EXPECT_EQ(got.error.text(), c.code);
    EXPECT_EQ(GatewayStageOf(got.error), c.stage);
    EXPECT_TRUE(CauseStartsWith(got.error, c.cause)) << CauseText(got.error);
    // The snapshot travels both in the outcome and inside the error, and the two must agree
    // however early the preflight stopped.
    EXPECT_EQ(GatewayPreflightOf(got.error), got.preflight);
    const GatewayPreflight& p = got.preflight;
    EXPECT_EQ(p.physical_if_index != 0, c.known >= kRoute);
    EXPECT_EQ(!p.physical_guid.empty(), c.known >= kRoute);
    // The DNS server is filled in together with the adapter's index and GUID, not before: a
    // failure ahead of the route choice leaves it empty.
    EXPECT_EQ(p.dns, c.known >= kRoute ? "8.8.8.8" : "");
    EXPECT_EQ(!p.local_ipv4.empty(), c.known >= kAddress);
    EXPECT_EQ(!p.network_profile.empty(), c.known >= kProfile);
    // The COM cases fail at successive depths, from joining the apartment to reading the category,
    // so this checks that each early exit gives back what was taken up to then.
    EXPECT_EQ(sim::LiveComObjectCount(), 0);
    EXPECT_EQ(sim::ApartmentDepth(), 0);
  }
}

// The table above checks only that some profile was filled in. Here the refused network, category
// 2, has to appear by name, next to the address found before it.
TEST(GatewayPreflightTest, ADomainNetworkIsNamedInTheSnapshot) {
  vx::testing::ScopedSimMachine machine;
  ASSERT_EQ(sim::SetNetworkCategory(sim::MakeLaptop().wifi.guid, 2), 0u);
  WinManager manager;
  GatewayPreflightOutcome got = manager.GatewayPreflightContext(Context::Background());
  EXPECT_EQ(got.preflight.network_profile, "domain");
  EXPECT_EQ(got.preflight.local_ipv4, "192.168.1.23");
}

// Cancellation is not turned into a gateway failure: the error is the context's own, it carries no
// gateway code, and the snapshot stays entirely empty.
TEST(GatewayPreflightTest, AContextDoneBeforehandGivesItsOwnError) {
  vx::testing::ScopedSimMachine machine;
  sim::MakeLaptop();
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  WinManager manager;
  GatewayPreflightOutcome got = manager.GatewayPreflightContext(ctx);
  EXPECT_TRUE(Is(got.error, ContextCanceled()));
  EXPECT_EQ(GatewayCodeOf(got.error), "");
  EXPECT_TRUE(got.preflight.IsZero());
}

}  // namespace
}  // namespace vx::winnet
