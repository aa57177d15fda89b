// The DHCPv4 codec: what it refuses, the order and padding it writes, and
// what a reply takes over from its request.
#include "wifi/dhcp/dhcpv4_message.h"

#include <gtest/gtest.h>

#include <vector>

namespace vx::wifi {
namespace {

using Bytes = std::vector<std::uint8_t>;

// A request's header and cookie, then `options` as given.
Bytes Wire(const Bytes& options) {
  // Bytes not set below stay zero. The fixed header takes 236 bytes, so the cookie lands at 236 to
  // 239 and the options start at 240.
  Bytes b(kDhcpHeaderSize, 0);
  b[0] = kBootRequest;
  // Hardware type 1 is Ethernet, and the 6 after it says how many bytes of chaddr count.
  b[1] = 1;
  b[2] = 6;
  // The transaction id in network order: DE AD BE EF is read back as 0xDEADBEEF.
  b[4] = 0xDE;
  b[5] = 0xAD;
  b[6] = 0xBE;
  b[7] = 0xEF;
  b.insert(b.end(), {99, 130, 83, 99});
  b.insert(b.end(), options.begin(), options.end());
  return b;
}

TEST(ParseDhcpv4Test, RefusesWhatIsNotAWholeMessage) {
  struct Case {
    const char* name;
    Bytes wire;
    std::string code;  // empty: it parses
  };
  Bytes bad_cookie = Wire({53, 1, 1, 255});
  // Only the cookie's last byte is off, 98 for 99; the rest of the message would parse.
  bad_cookie[kDhcpHeaderSize + 3] = 98;
  // 239 bytes is one short of header plus cookie, 236 + 4. Option 61 claims 7 bytes where 2
  // follow, and in the next case even its length byte is missing. A pad is a single 0 without a
  // length, so the parser must step over it by one byte.
  for (const Case& c : {
           Case{"a short message", Bytes(239, 0), "dhcp_short"},
           Case{"a bad cookie", bad_cookie, "dhcp_cookie"},
           Case{"an option past the end", Wire({53, 1, 1, 61, 7, 1, 2}), "dhcp_option_bounds"},
           Case{"an option without its length", Wire({53, 1, 1, 61}), "dhcp_option_bounds"},
           Case{"a missing End", Wire({53, 1, 1}), "dhcp_no_end"},
           Case{"nothing after the cookie", Wire({}), "dhcp_no_end"},
           Case{"pads before and after", Wire({0, 0, 53, 1, 1, 0, 255, 0, 0}), ""},
           Case{"the least there is", Wire({255}), ""},
       }) {
    SCOPED_TRACE(c.name);
    auto m = ParseDhcpv4(c.wire);
    EXPECT_EQ(m.ok() ? "" : std::string(m.error().code()), c.code);
  }
}

TEST(ParseDhcpv4Test, ReadsTheHeaderAndJoinsARepeatedOption) {
  // Option 12 comes in two pieces, "ab" and "c". They are one value cut in two, so they are joined
  // in wire order to "abc"; the later piece does not replace the earlier.
  Bytes wire = Wire({53, 1, 3, 12, 2, 'a', 'b', 12, 1, 'c', 50, 4, 192, 168, 137, 150, 255});
  wire[10] = 0x80;  // broadcast flag
  wire[12] = 10;    // ciaddr 10.0.0.9
  wire[15] = 9;
  // chaddr starts at byte 28 and gets 0x0a to 0x0f, so its index 5 holds 0x0a + 5 = 0x0f.
  for (int i = 0; i < 6; ++i) wire[28 + i] = static_cast<std::uint8_t>(0x0a + i);
  auto m = ParseDhcpv4(wire);
  ASSERT_TRUE(m.ok()) << m.error().text();
  EXPECT_EQ(m->op, kBootRequest);
  EXPECT_EQ(m->xid, 0xDEADBEEFu);
  // Bytes 10 and 11 are 0x80 and 0x00, high byte first.
  EXPECT_EQ(m->flags, 0x8000);
  EXPECT_EQ(m->ciaddr, (Ipv4Bytes{10, 0, 0, 9}));
  EXPECT_EQ(m->chaddr[5], 0x0f);
  EXPECT_EQ(m->MessageType(), 3);
  EXPECT_EQ(*m->Option(12), (Bytes{'a', 'b', 'c'}));
  EXPECT_EQ(m->AddressOption(dhcp_option::kRequestedIpAddress), (Ipv4Bytes{192, 168, 137, 150}));
}

TEST(SerializeDhcpv4Test, OptionsAscendRelayInformationLastThenEndAndPadding) {
  Dhcpv4Message m;
  m.op = kBootReply;
  // Set out of order on purpose, 82, 54, 53, 1, 61, so that the order on the wire can only come
  // from the serializer.
  m.SetOption(dhcp_option::kRelayAgentInformation, {1, 2, 0xAA, 0xBB});
  m.SetOption(dhcp_option::kServerIdentifier, {192, 168, 137, 1});
  m.SetOption(dhcp_option::kMessageType, {2});
  m.SetOption(dhcp_option::kSubnetMask, {255, 255, 255, 0});
  m.SetOption(dhcp_option::kClientIdentifier, {1, 0x0a, 0x1b});
  const Bytes wire = SerializeDhcpv4(m);
  ASSERT_EQ(wire.size(), kDhcpPaddedSize);
  const Bytes options(wire.begin() + kDhcpMinimumSize, wire.end());
  Bytes want = {1, 4,  255, 255, 255,  0,    53, 1, 2, 54, 4,    192,  168, 137,
                1, 61, 3,   1,   0x0a, 0x1b, 82, 4, 1, 2,  0xAA, 0xBB, 255};
  // The options take 6 + 3 + 6 + 5 + 6 bytes and End one more, 27 in all. With the 240 before them
  // that makes 267, so 33 zeros fill the message up to 300.
  want.resize(kDhcpPaddedSize - kDhcpMinimumSize, 0);
  EXPECT_EQ(options, want);

  // Long options are split, and a message past 300 bytes is not padded.
  m.SetOption(43, Bytes(300, 7));
  const Bytes long_wire = SerializeDhcpv4(m);
  auto back = ParseDhcpv4(long_wire);
  ASSERT_TRUE(back.ok());
  // A length byte holds at most 255, so 300 bytes need at least two pieces, for example 255 + 45,
  // which the parser joins again.
  EXPECT_EQ(back->Option(43)->size(), 300u);
  EXPECT_EQ(long_wire.back(), dhcp_option::kEnd);
}

TEST(NewReplyFromRequestTest, CopiesTheHeaderFieldsAndOptions61And82Only) {
  auto request = ParseDhcpv4(Wire({53, 1, 1, 61, 3, 1, 0x0a, 0x1b, 82, 2, 1, 0, 12, 1, 'h', 255}));
  ASSERT_TRUE(request.ok());
  // hops, secs and ciaddr are made non-zero so that their zeros in the reply show they were left
  // out, not that they were zero all along.
  request->hops = 3;
  request->secs = 9;
  request->flags = 0x8000;
  request->ciaddr = {1, 2, 3, 4};
  request->giaddr = {10, 0, 0, 1};
  request->chaddr[0] = 0x42;
  const Dhcpv4Message reply = NewReplyFromRequest(*request);
  EXPECT_EQ(reply.op, kBootReply);
  EXPECT_EQ(reply.htype, 1);
  EXPECT_EQ(reply.hlen, 6);
  EXPECT_EQ(reply.hops, 0);
  EXPECT_EQ(reply.secs, 0);
  EXPECT_EQ(reply.xid, 0xDEADBEEFu);
  EXPECT_EQ(reply.flags, 0x8000);
  EXPECT_EQ(reply.ciaddr, Ipv4Bytes{});
  EXPECT_EQ(reply.siaddr, Ipv4Bytes{});
  // The relay's address is carried over, unlike ciaddr, because the reply has to find its way back
  // through that relay.
  EXPECT_EQ(reply.giaddr, (Ipv4Bytes{10, 0, 0, 1}));
  EXPECT_EQ(reply.chaddr, request->chaddr);
  EXPECT_EQ(*reply.Option(dhcp_option::kClientIdentifier), (Bytes{1, 0x0a, 0x1b}));
  EXPECT_EQ(*reply.Option(dhcp_option::kRelayAgentInformation), (Bytes{1, 0}));
  EXPECT_EQ(reply.options.size(), 2u) << "the host name is the client's own";
}

}  // namespace
}  // namespace vx::wifi
