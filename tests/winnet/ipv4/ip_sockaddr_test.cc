// Socket addresses as IP addresses: trusted only as far as their family and
// length go; and the destination form of an endpoint.
#include "winnet/ipv4/ip_sockaddr.h"

#include <gtest/gtest.h>

#include "winnet/underlay/underlay_evidence_builders.h"

namespace vx::winnet {
namespace {

using testing::Ip;

// Checks the conversions between Windows socket addresses and IpAddress, in both directions. Raw
// builds a socket address from text, filling the fields of its family and using the scope for IPv6
// only; the tests feed it to the two readers, or compare it with what RawSockaddrInetForUnderlay
// returns. The readers differ in what they keep: IpFromRawSockaddrInet turns the scope into a
// zone, while IpFromSocketAddress also weighs the stated length and drops the zone.
win::SOCKADDR_INET Raw(std::string_view text, std::uint32_t scope = 0) {
  IpAddress a = Ip(text);
  win::SOCKADDR_INET s;
  if (a.Is4()) {
    s.si_family = win::AF_INET;
    s.sin_addr = a.As4();
  } else {
    s.si_family = win::AF_INET6;
    s.sin6_addr = a.As16();
    s.sin6_scope_id = scope;
  }
  return s;
}

TEST(IpFromRawSockaddrInetTest, ReadsBothFamiliesAndTheScopeAsZone) {
  EXPECT_EQ(IpFromRawSockaddrInet(Raw("192.168.1.1")), Ip("192.168.1.1"));
  EXPECT_EQ(IpFromRawSockaddrInet(Raw("2001:db8::1")), Ip("2001:db8::1"));
  EXPECT_EQ(IpFromRawSockaddrInet(Raw("fe80::1", 12)), Ip("fe80::1%12"));
  // The mapped form is kept as it came; callers unmap.
  EXPECT_EQ(IpFromRawSockaddrInet(Raw("::ffff:1.2.3.4")), Ip("::ffff:1.2.3.4"));
  // A family that is neither IPv4 nor IPv6, or a structure nobody filled in, gives an empty
  // result.
  win::SOCKADDR_INET other;
  other.si_family = 17;
  EXPECT_FALSE(IpFromRawSockaddrInet(other).has_value());
  EXPECT_FALSE(IpFromRawSockaddrInet(win::SOCKADDR_INET{}).has_value());
}

TEST(IpFromSocketAddressTest, TrustsOnlyTheLengthWindowsGave) {
  struct Case {
    const char* address;
    std::uint32_t scope;
    int length;
    const char* want;  // nullptr: skipped
  };
  for (const Case& c :
       {Case{"192.168.1.1", 0, 16, "192.168.1.1"}, Case{"192.168.1.1", 0, 15, nullptr},
        Case{"192.168.1.1", 0, 28, "192.168.1.1"},
        Case{"fe80::1", 12, 28, "fe80::1"},  // zone dropped
        Case{"2001:db8::1", 0, 27, nullptr}, Case{"2001:db8::1", 0, 16, nullptr},
        Case{"2001:db8::1", 0, 0, nullptr}}) {
    win::SOCKET_ADDRESS sa{.Sockaddr = Raw(c.address, c.scope), .iSockaddrLength = c.length};
    auto got = IpFromSocketAddress(sa);
    if (c.want == nullptr) {
      EXPECT_FALSE(got.has_value()) << c.address << " " << c.length;
    } else {
      EXPECT_EQ(got, Ip(c.want)) << c.address << " " << c.length;
    }
  }
  // The length is enough for either family, so only the family can be the reason for the refusal.
  win::SOCKET_ADDRESS other{.iSockaddrLength = 28};
  other.Sockaddr.si_family = 17;
  EXPECT_FALSE(IpFromSocketAddress(other).has_value());
}

TEST(RawSockaddrInetForUnderlayTest, GivesTheFamilyFormOrRefuses) {
  auto v4 = RawSockaddrInetForUnderlay(Ip("203.0.113.7"));
  ASSERT_TRUE(v4.ok());
  EXPECT_EQ(*v4, Raw("203.0.113.7"));

  // Here the mapped form does come out as plain IPv4, unlike in IpFromRawSockaddrInet, which keeps
  // it.
  auto mapped = RawSockaddrInetForUnderlay(Ip("::ffff:203.0.113.7"));
  ASSERT_TRUE(mapped.ok());
  EXPECT_EQ(*mapped, Raw("203.0.113.7"));

  auto v6 = RawSockaddrInetForUnderlay(Ip("2001:db8::7"));
  ASSERT_TRUE(v6.ok());
  EXPECT_EQ(*v6, Raw("2001:db8::7"));
  EXPECT_EQ(v6->sin6_scope_id, 0u);

  // A link-local address with a zone and an empty IpAddress are refused with the same text, so the
  // text does not tell them apart.
  for (IpAddress bad : {Ip("fe80::1%12"), IpAddress()}) {
    auto r = RawSockaddrInetForUnderlay(bad);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().text(), "invalid route destination");
  }
}

}  // namespace
}  // namespace vx::winnet
