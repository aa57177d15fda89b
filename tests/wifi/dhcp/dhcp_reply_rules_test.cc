// The pure rules under the server's answers: the MAC text that keys a
// client, the address a REQUEST names, the reply it builds, and the fixed
// values Start checks.
#include <gtest/gtest.h>

#include "wifi/dhcp/dhcp_network.h"
#include "wifi/dhcp/dhcp_server.h"

namespace vx::wifi {
namespace {

// Checks the DHCP helpers that need no running server, each as a plain call on a message or a
// network built in the test. Tables pair an input with the exact text or address expected, so a
// change of wording fails as well as a change of rule. The cases lean on the edges: lengths of
// zero or past the field, options that are absent, zero or malformed, and masks that are not the
// expected one.
TEST(MacTextTest, CutsTheHardwareAddressToItsLength) {
  struct Case {
    std::uint8_t hlen;
    std::string want;
  };
  Dhcpv4Message m;
  // The bytes step by 0x11 from 0x0a, so a misplaced one shows. The last is 0x0a + 0xff = 0x109,
  // which the cast cuts to 09.
  for (int i = 0; i < 16; ++i) m.chaddr[i] = static_cast<std::uint8_t>(0x0a + i * 0x11);
  // A length of 20 exceeds the 16-byte field, and the text must stop at its end.
  for (const Case& c : {Case{6, "0a:1b:2c:3d:4e:5f"}, Case{0, ""}, Case{1, "0a"},
                        Case{20, "0a:1b:2c:3d:4e:5f:70:81:92:a3:b4:c5:d6:e7:f8:09"}}) {
    m.hlen = c.hlen;
    EXPECT_EQ(MacText(m), c.want);
  }
}

TEST(RequestedIpTest, OptionFiftyThenCiaddrThenNone) {
  struct Case {
    const char* name;
    std::optional<std::vector<std::uint8_t>> option50;
    Ipv4Bytes ciaddr;
    std::optional<Ipv4Bytes> want;
  };
  const Ipv4Bytes lease{192, 168, 137, 100};
  const Ipv4Bytes asked{192, 168, 137, 150};
  // Zeros in option 50 count as absent and fall through to ciaddr. Three bytes do not: a malformed
  // option yields no address even though ciaddr is set.
  for (const Case& c : {
           Case{"option 50", std::vector<std::uint8_t>{192, 168, 137, 150}, lease, asked},
           Case{"option 50 of zeros, ciaddr set", std::vector<std::uint8_t>{0, 0, 0, 0}, lease,
                lease},
           Case{"ciaddr only", std::nullopt, lease, lease},
           Case{"neither", std::nullopt, {}, std::nullopt},
           Case{"option 50 that is no address", std::vector<std::uint8_t>{1, 2, 3}, lease,
                std::nullopt},
       }) {
    SCOPED_TRACE(c.name);
    Dhcpv4Message m;
    if (c.option50) m.SetOption(dhcp_option::kRequestedIpAddress, *c.option50);
    m.ciaddr = c.ciaddr;
    EXPECT_EQ(RequestedIp(m), c.want);
  }
}

TEST(BuildDhcpReplyTest, OnlyOffersAndAcknowledgements) {
  Dhcpv4Message request;
  request.op = kBootRequest;
  // Set so that a reply which copied the client's address would be caught below.
  request.ciaddr = {192, 168, 137, 100};
  auto ack = BuildDhcpReply(request, DhcpMessageType::kAck, {192, 168, 137, 100}, {},
                            std::chrono::hours(1));
  ASSERT_TRUE(ack.ok());
  EXPECT_EQ(ack->ciaddr, Ipv4Bytes{}) << "the reply's client address is 0.0.0.0";
  EXPECT_EQ(ack->yiaddr, (Ipv4Bytes{192, 168, 137, 100}));
  EXPECT_EQ(ack->MessageType(), 5);
  EXPECT_FALSE(BuildDhcpReply(request, DhcpMessageType::kNak, {}, {}, std::chrono::hours(1)).ok());
}

TEST(ValidateDhcpNetworkTest, OnlyTheHotspotsValuesPass) {
  struct Case {
    DhcpNetwork network;
    std::string want;
  };
  DhcpNetwork other_router;
  other_router.router = {192, 168, 137, 254};
  DhcpNetwork other_dns;
  other_dns.dns = {1, 1, 1, 1};
  DhcpNetwork wide;
  wide.mask = {255, 255, 0, 0};
  DhcpNetwork holes;
  holes.mask = {255, 0, 255, 0};
  for (const Case& c : {
           Case{{}, ""},
           Case{other_router,
                "DHCP server/router 配置错误（server=192.168.137.1 router=192.168.137.254）"},
           Case{other_dns, "DHCP DNS 配置错误（dns=1.1.1.1）"},
           Case{wide, "DHCP 子网掩码错误（/16, bits=32）"},
           Case{holes, "DHCP 子网掩码错误（/0, bits=0）"},
       }) {
    EXPECT_EQ(ValidateDhcpNetwork(c.network).text(), c.want);
  }
}

}  // namespace
}  // namespace vx::wifi
