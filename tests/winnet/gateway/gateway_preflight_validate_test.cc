// The snapshot check every gateway step starts from, and the address and
// adapter rules the preflight chooses by.
#include <gtest/gtest.h>

#include <functional>

#include "winnet/gateway/gateway_preflight.h"

namespace vx::winnet {
namespace {

// A snapshot that passes each rule. The cases start from a copy and spoil one part of it, so the
// message they get belongs to that part. Changing a value here can alter what several cases test.
GatewayPreflight Good() {
  return {.physical_if_index = 12,
          .physical_guid = "{6B29FC40-CA47-1067-B31D-00DD010662DA}",
          .local_ipv4 = "192.168.1.23",
          .prefix_length = 24,
          .default_gateway = "192.168.1.1",
          .dns = "8.8.8.8",
          .interface_kind = "wifi",
          .network_profile = "private"};
}

TEST(GatewayPreflightValidateTest, FirstFailingRuleWins) {
  struct Case {
    const char* name;
    std::function<void(GatewayPreflight&)> change;
    // The text also tells which group of rules refused the snapshot: missing fields or prefix
    // length, unparsable addresses, how the addresses relate, the interface kind, or the network
    // profile.
    std::string error;  // "" passes
  };
  const Case cases[] = {
      {"the good one", [](GatewayPreflight&) {}, ""},
      {"no index", [](GatewayPreflight& p) { p.physical_if_index = 0; },
       "invalid gateway preflight"},
      {"no GUID", [](GatewayPreflight& p) { p.physical_guid.clear(); },
       "invalid gateway preflight"},
      {"no DNS", [](GatewayPreflight& p) { p.dns.clear(); }, "invalid gateway preflight"},
      {"prefix 31", [](GatewayPreflight& p) { p.prefix_length = 31; }, "invalid gateway preflight"},
      {"prefix 0", [](GatewayPreflight& p) { p.prefix_length = 0; }, "invalid gateway preflight"},
      {"an address that does not parse", [](GatewayPreflight& p) { p.local_ipv4 = "192.168.1"; },
       "invalid gateway preflight addresses"},
      {"blanks around addresses are trimmed",
       [](GatewayPreflight& p) { p.default_gateway = " 192.168.1.1 "; }, ""},
      {"a mapped gateway is unmapped",
       [](GatewayPreflight& p) { p.default_gateway = "::ffff:192.168.1.1"; }, ""},
      {"DNS 1.1.1.1", [](GatewayPreflight& p) { p.dns = "1.1.1.1"; },
       "invalid gateway preflight network"},
      {"gateway equal to the local address",
       [](GatewayPreflight& p) { p.default_gateway = "192.168.1.23"; },
       "invalid gateway preflight network"},
      {"gateway outside the prefix", [](GatewayPreflight& p) { p.default_gateway = "192.168.2.1"; },
       "invalid gateway preflight network"},
      {"a public local prefix",
       [](GatewayPreflight& p) {
         p.local_ipv4 = "10.0.0.5";
         p.prefix_length = 7;
         p.default_gateway = "10.0.0.1";
       },
       "invalid gateway preflight network"},
      {"an IPv6 gateway", [](GatewayPreflight& p) { p.default_gateway = "fe80::1"; },
       "invalid gateway preflight network"},
      {"Ethernet with a trailing blank",
       [](GatewayPreflight& p) { p.interface_kind = "Ethernet "; }, ""},
      {"another kind", [](GatewayPreflight& p) { p.interface_kind = "cellular"; },
       "invalid gateway preflight interface"},
      {"a domain network", [](GatewayPreflight& p) { p.network_profile = "domain"; },
       "invalid gateway preflight network profile"},
      {"Public in capitals", [](GatewayPreflight& p) { p.network_profile = " Public"; }, ""},
  };
  for (const Case& c : cases) {
    // A fresh copy for each case, since `change` edits it in place.
    GatewayPreflight p = Good();
    c.change(p);
    Error err = p.Validate();
    EXPECT_EQ(err ? err.text() : "", c.error) << c.name;
  }
  EXPECT_TRUE(GatewayPreflight{}.IsZero());
  EXPECT_FALSE(Good().IsZero());
}

TEST(GatewayPreflightValidateTest, PrivatePrefixes) {
  struct Case {
    const char* address;
    int prefix;
    bool supported;
  };
  const Case cases[] = {
      {"192.168.1.5", 24, true},        {"10.0.0.5", 7, false},     {"10.0.0.5", 8, true},
      {"172.16.4.1", 12, true},         {"172.16.4.1", 11, false},  {"172.32.0.1", 24, false},
      {"192.168.1.5", 30, true},        {"192.168.1.5", 31, false}, {"192.168.1.5", 0, false},
      {"::ffff:192.168.1.5", 24, true}, {"8.8.8.8", 24, false},     {"fd00::1", 24, false},
  };
  for (const Case& c : cases) {
    // The parse result is used unchecked, so each address in the table has to parse. A mapped IPv4
    // address is judged as IPv4, while fd00::1 is refused although it is private in IPv6.
    EXPECT_EQ(GatewayPrivateIPv4PrefixSupported(*IpAddress::Parse(c.address), c.prefix),
              c.supported)
        << c.address << "/" << c.prefix;
  }
}

// The adapter is judged by its text alone. Letter case does not matter, as "WIREGUARD" shows, and
// blank text is refused. Plain "Wi-Fi" must pass while "Wi-Fi Direct" and "Hosted Network" do not,
// so a new word in the rule must not catch ordinary hardware names.
TEST(GatewayPreflightValidateTest, AdapterIdentities) {
  struct Case {
    const char* text;
    bool allowed;
  };
  const Case cases[] = {
      {"Wi-Fi Intel(R) Wi-Fi 6 AX201 160MHz", true},
      {"Ethernet Realtek PCIe GbE Family Controller", true},
      {"   ", false},
      {"vEthernet (Default Switch) Hyper-V Virtual Ethernet Adapter", false},
      {"Ethernet 2 Cisco AnyConnect VPN Virtual Miniport", false},
      {"Local Area Connection* 2 Microsoft Wi-Fi Direct Virtual Adapter", false},
      {"OpenVPN TAP-Windows6", false},
      {"Ethernet 3 WIREGUARD Tunnel", false},
      {"Wi-Fi Hosted Network adapter", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GatewayPhysicalAdapterIdentityAllowed(c.text), c.allowed) << c.text;
  }
}

}  // namespace
}  // namespace vx::winnet
