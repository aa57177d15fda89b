// Which default route the gateway serves and which address is the PC's:
// cost, ambiguity, unusable next hops and refused adapters.
#include "winnet/gateway/gateway_choice.h"

#include <gtest/gtest.h>

#include "winnet/gateway/gateway_error.h"

namespace vx::winnet {
namespace {

// Dereferences the parse result unchecked, so it is only for literals known to be valid addresses.
IpAddress Ip(const char* text) { return *IpAddress::Parse(text); }

// A usable Ethernet adapter unless a test changes it. The description is a parameter because it
// alone can make an adapter count as virtual.
GatewayAdapterSnapshot Adapter(std::uint32_t index, std::uint32_t metric,
                               const char* description = "Intel(R) Ethernet I219-V") {
  return {.index = index,
          .guid = "{G" + std::to_string(index) + "}",
          .friendly = "Ethernet",
          .description = description,
          .if_type = kIfTypeEthernet,
          .oper_status = 1,
          .ipv4_metric = metric};
}

GatewayRouteRow Default(std::uint32_t index, const char* next_hop, std::uint32_t metric = 0) {
  return {.ipv4 = true,
          .destination = Ip("0.0.0.0"),
          .index = index,
          .next_hop_ipv4 = true,
          .next_hop = Ip(next_hop),
          .metric = metric};
}

TEST(GatewayChoiceTest, DefaultRouteTable) {
  // The adapter metrics 25 and 35 are picked so that a route metric of 10 on adapter 7 ties with 0
  // on adapter 12. The two virtual adapters have metric 0 and would win on cost if they were
  // allowed.
  GatewayAdapterSnapshots adapters = {{7, Adapter(7, 25)},
                                      {12, Adapter(12, 35)},
                                      {20, Adapter(20, 0, "Hyper-V Virtual Ethernet Adapter")},
                                      {21, Adapter(21, 0, "Cisco AnyConnect vpn adapter")}};
  GatewayRouteRow loopback = Default(7, "192.168.1.1");
  loopback.loopback = true;
  GatewayRouteRow host_route = Default(7, "192.168.1.1");
  host_route.prefix_length = 1;
  struct Case {
    const char* name;
    std::vector<GatewayRouteRow> routes;
    std::uint32_t index;  // 0: fails
    const char* next_hop;
    std::string code;
    std::string cause;
  };
  // A route costs its own metric plus that of its adapter. In the second case 20 + 25 = 45 loses
  // to 0 + 35 = 35. In the third, 10 + 25 ties with 35, and the last row at 0 + 25 = 25 then beats
  // both, so a tie counts only if it stands at the lowest cost.
  const std::vector<Case> cases = {
      {"the one route", {Default(7, "192.168.1.1")}, 7, "192.168.1.1", "", ""},
      {"the cheaper total wins",
       {Default(7, "192.168.1.1", 20), Default(12, "10.0.0.1", 0)},
       12,
       "10.0.0.1",
       "",
       ""},
      {"a later cheaper route clears the ambiguity",
       {Default(7, "192.168.1.1", 10), Default(12, "10.0.0.1", 0), Default(7, "192.168.1.1", 0)},
       7,
       "192.168.1.1",
       "",
       ""},
      {"equal cost through two adapters",
       {Default(7, "192.168.1.1", 10), Default(12, "10.0.0.1", 0)},
       0,
       "",
       "gateway_adapter_unsupported",
       "multiple equal-cost default routes"},
      {"equal cost through two next hops",
       {Default(7, "192.168.1.1"), Default(7, "192.168.1.2")},
       0,
       "",
       "gateway_adapter_unsupported",
       "multiple equal-cost default routes"},
      {"the same route twice",
       {Default(7, "192.168.1.1"), Default(7, "192.168.1.1")},
       7,
       "192.168.1.1",
       "",
       ""},
      {"a public next hop", {Default(7, "203.0.113.1")}, 0, "", "gateway_no_default_route", ""},
      {"on-link", {Default(7, "0.0.0.0")}, 0, "", "gateway_no_default_route", ""},
      {"a virtual adapter, however cheap",
       {Default(20, "192.168.1.1"), Default(21, "192.168.1.1"), Default(12, "10.0.0.1", 500)},
       12,
       "10.0.0.1",
       "",
       ""},
      {"an interface without a snapshot",
       {Default(9, "192.168.1.1")},
       0,
       "",
       "gateway_no_default_route",
       ""},
      {"loopback and non-default rows",
       {loopback, host_route},
       0,
       "",
       "gateway_no_default_route",
       ""},
      {"no routes", {}, 0, "", "gateway_no_default_route", ""},
  };
  for (const Case& c : cases) {
    auto chosen = SelectGatewayDefaultRoute(Context::Background(), c.routes, adapters);
    // Index 0 marks a case that must fail; no adapter in the table uses it.
    if (c.index != 0) {
      ASSERT_TRUE(chosen.ok()) << c.name << ": " << chosen.error().text();
      EXPECT_EQ(chosen->index, c.index) << c.name;
      EXPECT_EQ(chosen->next_hop, Ip(c.next_hop)) << c.name;
      continue;
    }
    ASSERT_FALSE(chosen.ok()) << c.name;
    EXPECT_EQ(GatewayCodeOf(chosen.error()), c.code) << c.name;
    // Choosing a route sets only a code. The stage stays empty.
    EXPECT_EQ(GatewayStageOf(chosen.error()), "") << c.name;
    // Ambiguity comes with a cause text, while a missing default route has none, which is why the
    // empty text is compared too.
    EXPECT_EQ(chosen.error().cause() ? chosen.error().cause().text() : "", c.cause) << c.name;
  }
}

// Each refused adapter differs from the accepted Ethernet one in a single point: status, GUID,
// interface type, index or description.
TEST(GatewayChoiceTest, AdaptersTheGatewayMayUse) {
  GatewayAdapterSnapshot wifi = Adapter(12, 0, "Intel(R) Wi-Fi 6 AX201");
  wifi.if_type = kIfTypeIeee80211;
  EXPECT_TRUE(GatewayPhysicalAdapterSupported(wifi));
  EXPECT_TRUE(GatewayPhysicalAdapterSupported(Adapter(7, 0)));
  GatewayAdapterSnapshot down = Adapter(7, 0);
  down.oper_status = 2;
  GatewayAdapterSnapshot nameless = Adapter(7, 0);
  nameless.guid.clear();
  GatewayAdapterSnapshot ppp = Adapter(7, 0);
  ppp.if_type = 23;
  // Index 0 is refused even with everything else in order, and "WireGuard" is refused by its
  // description although its type is Ethernet.
  for (const auto& refused : {down, nameless, ppp, Adapter(0, 0), Adapter(7, 0, "WireGuard")}) {
    EXPECT_FALSE(GatewayPhysicalAdapterSupported(refused)) << refused.description;
  }
}

TEST(GatewayChoiceTest, LocalAddressTable) {
  struct Case {
    const char* name;
    std::vector<GatewayUnicast> unicast;
    const char* chosen;  // "": none
    bool ambiguous;
  };
  const std::vector<Case> cases = {
      {"one in the subnet", {{Ip("192.168.1.23"), 24}}, "192.168.1.23", false},
      {"two in the subnet",
       {{Ip("192.168.1.5"), 24}, {Ip("192.168.1.6"), 24}},
       "192.168.1.6",
       true},
      {"one outside the next hop's subnet",
       {{Ip("10.0.0.5"), 24}, {Ip("192.168.1.23"), 24}},
       "192.168.1.23",
       false},
      {"prefix 31 and 32 never count",
       {{Ip("192.168.1.0"), 31}, {Ip("192.168.1.23"), 32}},
       "",
       false},
      {"a public address", {{Ip("100.64.1.5"), 8}}, "", false},
      {"none", {}, "", false},
  };
  for (const Case& c : cases) {
    GatewayLocalAddress got = ChooseGatewayLocalAddress(c.unicast, Ip("192.168.1.1"));
    // No address is a normal result and not an error, so it is compared as an empty text.
    EXPECT_EQ(got.address ? got.address->address.ToString() : "", c.chosen) << c.name;
    EXPECT_EQ(got.ambiguous, c.ambiguous) << c.name;
  }
}

}  // namespace
}  // namespace vx::winnet
