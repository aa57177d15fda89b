// Packet information in Windows' x64 control layout: the arrival interface
// read from whatever control data a receive hands up, and the one message
// a reply carries.
#include "wifi/dhcp/packet_info.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace vx::wifi {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Writes the low `n` bytes of `v`, lowest first: 0x01020304 with n = 4 gives 4, 3, 2, 1. `n` must
// not exceed 8, the width of the value.
void Put(Bytes& b, std::uint64_t v, int n) {
  for (int i = 0; i < n; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i) & 0xFF));
}

// One control message: length, level, type, then `data` bytes of `fill`,
// padded to a multiple of 8 when `pad`.
Bytes Message(std::uint64_t len, std::int32_t level, std::int32_t type, Bytes data,
              bool pad = true) {
  Bytes b;
  // The length is written as given, not computed from `data`, so a case can claim more or less
  // than it holds. The header takes 8 + 4 + 4 = 16 bytes.
  Put(b, len, 8);
  Put(b, static_cast<std::uint32_t>(level), 4);
  Put(b, static_cast<std::uint32_t>(type), 4);
  b.insert(b.end(), data.begin(), data.end());
  while (pad && b.size() % 8 != 0) b.push_back(0);
  return b;
}

// The data is a 4-byte address followed by the 4-byte index, so the length is 16 + 8 = 24.
Bytes PacketInfo(std::uint32_t index) {
  Bytes data = {192, 168, 137, 1};
  Put(data, index, 4);
  return Message(24, 0, 19, data);
}

// Parts are joined without gaps, so alignment rests on Message's padding: a message of length 20
// fills 24 bytes, and the next header starts at 24.
Bytes Concat(std::initializer_list<Bytes> parts) {
  Bytes out;
  for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

TEST(ParseIpv4PacketInfoTest, FindsTheArrivalInterfaceOrSaysWhyNot) {
  struct Case {
    const char* name;
    Bytes control;
    std::string want;  // the index, or the error text
  };
  // Type 19 at level 41 must be passed over, so both fields count. In the second-message case, 40
  // alone fits the total of 40, but from offset 16 it does not. The largest length would wrap when
  // rounded up to 8, so it has to be refused before any advance.
  for (const Case& c : {
           Case{"one message", PacketInfo(21), "21"},
           Case{"after another message, aligned",
                Concat({Message(20, 0, 8, {1, 2, 3, 4}), PacketInfo(7)}), "7"},
           Case{"after a message of another level",
                Concat({Message(16, 41, 19, {}), PacketInfo(9)}), "9"},
           Case{"nothing", {}, "DHCP 包缺少 IP_PKTINFO，拒绝处理"},
           Case{"fewer bytes than a header", Bytes(15, 0), "DHCP 包缺少 IP_PKTINFO，拒绝处理"},
           Case{"none found", Message(16, 0, 8, {}), "DHCP 包缺少 IP_PKTINFO，拒绝处理"},
           Case{"a length below the header", Message(15, 0, 19, Bytes(8, 0)),
                "DHCP 控制消息结构无效（offset=0 len=15 total=24）"},
           Case{"a length past the data", Message(32, 0, 19, Bytes(8, 0)),
                "DHCP 控制消息结构无效（offset=0 len=32 total=24）"},
           Case{"the second message past the data",
                Concat({Message(16, 0, 8, {}), Message(40, 0, 19, Bytes(8, 0))}),
                "DHCP 控制消息结构无效（offset=16 len=40 total=40）"},
           Case{"an advance that would overflow", Message(~std::uint64_t{0}, 0, 8, Bytes(8, 0)),
                "DHCP 控制消息结构无效（offset=0 len=18446744073709551615 total=24）"},
           Case{"a short packet information", Message(20, 0, 19, {192, 168, 137, 1}),
                "DHCP IP_PKTINFO 长度不足: 20"},
           Case{"index 0", PacketInfo(0), "DHCP IP_PKTINFO 未提供接收 ifindex"},
       }) {
    SCOPED_TRACE(c.name);
    auto index = ParseIpv4PacketInfo(c.control);
    // One string covers both outcomes, so an unexpected error shows its text in place of the
    // index.
    EXPECT_EQ(index.ok() ? std::to_string(*index) : index.error().text(), c.want);
  }
}

TEST(MarshalIpv4PacketInfoTest, GivesTheExactBytes) {
  // Four different bytes make a wrong byte order visible. The address field stays zero, and only
  // the index is filled in.
  auto bytes = MarshalIpv4PacketInfo(0x01020304);
  EXPECT_EQ(Bytes(bytes.begin(), bytes.end()),
            (Bytes{24, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 19, 0, 0, 0, 0, 0, 0, 0, 4, 3, 2, 1}));
  // The parser must read back the index that was written.
  EXPECT_EQ(*ParseIpv4PacketInfo(bytes), 0x01020304u);
}

}  // namespace
}  // namespace vx::wifi
