// IPv4 socket addresses from 4-byte and IPv4-mapped 16-byte addresses.
#include "winnet/ipv4/ipv4_sockaddr.h"

#include <gtest/gtest.h>

#include <vector>

namespace vx::winnet {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Feeds the same bytes to RawIPv4Sockaddr and SetMIBUnicastIPv4, which must agree on what is IPv4.
// Sixteen bytes pass only with ten zeros and two 0xFF in front of the address, so a single 0xFF or
// none is refused, as is any other length tried here.
TEST(Ipv4SockaddrTest, AcceptsFourBytesOrTheMappedFormOnly) {
  struct Case {
    const char* what;
    Bytes in;
    bool ipv4;
  };
  const Case cases[] = {
      {"four bytes", {192, 168, 137, 1}, true},
      {"mapped", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 192, 168, 137, 1}, true},
      {"IPv6", {0xFE, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1}, false},
      {"compatible, not mapped", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 192, 168, 137, 1}, false},
      {"one 0xFF", {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 192, 168, 137, 1}, false},
      {"three bytes", {192, 168, 137}, false},
      {"empty", {}, false},
      {"five bytes", {192, 168, 137, 1, 0}, false},
  };
  for (const Case& c : cases) {
    auto sockaddr = RawIPv4Sockaddr(c.in);
    ASSERT_EQ(sockaddr.has_value(), c.ipv4) << c.what;
    // The row starts with another family and a port of 99, so a refusal can be seen to leave the
    // family alone and a success to clear the port.
    win::MIB_UNICASTIPADDRESS_ROW row;
    row.Address.si_family = win::AF_INET6;
    row.Address.sin_port = 99;
    EXPECT_EQ(SetMIBUnicastIPv4(row, c.in), c.ipv4) << c.what;
    if (!c.ipv4) {
      EXPECT_EQ(row.Address.si_family, win::AF_INET6) << c.what << ": row untouched";
      continue;
    }
    win::SOCKADDR_INET want;
    want.si_family = win::AF_INET;
    want.sin_addr = {192, 168, 137, 1};
    EXPECT_EQ(*sockaddr, want) << c.what;
    EXPECT_EQ(row.Address, want) << c.what << ": port 0, zeros";
  }
}

}  // namespace
}  // namespace vx::winnet
