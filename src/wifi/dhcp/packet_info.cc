/*
 * Reads and builds the control data that ties a datagram to an interface. Each message has a
 * 16-byte header, made of an 8-byte length, a level and a type, and its data follows; numbers are
 * little-endian. Parsing walks the messages to the first packet information, and marshalling
 * writes one such message.
 */
#include "wifi/dhcp/packet_info.h"

#include <limits>

#include "base/byte_order.h"
#include "base/strcat.h"

namespace vx::wifi {
namespace {

constexpr std::size_t kHeaderSize = 16;
constexpr std::int32_t kLevelIp = 0;
constexpr std::int32_t kTypePacketInfo = 19;

std::uint64_t Load64(const std::uint8_t* p) {
  return static_cast<std::uint64_t>(LoadLittleEndian32(p + 4)) << 32 | LoadLittleEndian32(p);
}

void Store(std::uint8_t* p, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) p[i] = static_cast<std::uint8_t>(v >> (8 * i) & 0xFF);
}

}  // namespace

Error PacketMetadataError(const Error& cause) {
  return WithDetail(std::make_shared<DhcpPacketMetadataError>(), cause.code(), cause.text(), cause);
}

bool IsPacketMetadataError(const Error& err) { return As<DhcpPacketMetadataError>(err) != nullptr; }

Result<std::uint32_t> ParseIpv4PacketInfo(std::span<const std::uint8_t> control) {
  const std::size_t total = control.size();
  std::size_t offset = 0;
  // The subtraction cannot wrap, because the offset only grows by an advance that fits in what
  // remains.
  while (total - offset >= kHeaderSize) {
    const std::uint64_t len = Load64(control.data() + offset);
    if (len < kHeaderSize || len > total - offset) {
      return MakeError(
          StrCat("DHCP 控制消息结构无效（offset=", offset, " len=", len, " total=", total, "）"));
    }
    const auto level = static_cast<std::int32_t>(LoadLittleEndian32(control.data() + offset + 8));
    const auto type = static_cast<std::int32_t>(LoadLittleEndian32(control.data() + offset + 12));
    if (level == kLevelIp && type == kTypePacketInfo) {
      if (len < kPacketInfoMessageSize) return MakeError(StrCat("DHCP IP_PKTINFO 长度不足: ", len));
      // The data begins at 16 with the 4-byte address, which puts the index at 20. The length
      // checks above keep this read inside the buffer.
      const std::uint32_t index = LoadLittleEndian32(control.data() + offset + 20);
      if (index == 0) return MakeError("DHCP IP_PKTINFO 未提供接收 ifindex");
      return index;
    }
    // Messages sit at offsets rounded up to 8.
    if (len > std::numeric_limits<std::uint64_t>::max() - 7) break;
    // A length of 28 advances by 32. The guard above keeps the addition from overflowing, and if
    // only 28 bytes remain the walk ends as if no packet information came.
    const std::uint64_t advance = (len + 7) / 8 * 8;
    if (advance > total - offset) break;
    offset += static_cast<std::size_t>(advance);
  }
  return MakeError("DHCP 包缺少 IP_PKTINFO，拒绝处理");
}

// Index 12 ends up as 0C 00 00 00 in bytes 20 to 23.
std::array<std::uint8_t, kPacketInfoMessageSize> MarshalIpv4PacketInfo(std::uint32_t if_index) {
  std::array<std::uint8_t, kPacketInfoMessageSize> out{};
  Store(out.data(), kPacketInfoMessageSize, 8);
  Store(out.data() + 8, kLevelIp, 4);
  Store(out.data() + 12, kTypePacketInfo, 4);
  // Bytes 16..19: the source address, 0.0.0.0.
  Store(out.data() + 20, if_index, 4);
  return out;
}

}  // namespace vx::wifi
