/*
 * Reads the system's IPv4 UDP table, picks out the processes bound to port 67 and polls until that
 * set meets a condition. Udp67Owners sizes and fetches the table, DecodeUdpTableOwners parses its
 * bytes, and OwnersMeet judges the result for the wait loop. Nothing is cached, so each poll works
 * on a new snapshot.
 */
#include "wifi/dhcp/udp_owners.h"

#include <algorithm>

#include "base/byte_order.h"
#include "base/strcat.h"
#include "base/ticker.h"
#include "win/errors.h"
#include "win/ip_types.h"
#include "win/iphlpapi.h"
#include "win/process.h"

namespace vx::wifi {
namespace {

// A row is three 32-bit fields: local address, local port, process id.
constexpr std::size_t kRowSize = 12;

win::DWORD SystemTable(void* table, win::DWORD* size) {
  return win::GetExtendedUdpTable(table, size, /*order=*/false, win::AF_INET,
                                  win::UDP_TABLE_OWNER_PID, 0);
}

}  // namespace

Result<UdpOwners> DecodeUdpTableOwners(std::span<const std::uint8_t> table, std::uint16_t port) {
  if (table.size() < 4) return MakeError(StrCat("UDP owner table 过短: ", table.size()));
  const std::uint32_t count = LoadLittleEndian32(table.data());
  // In 64 bits: a count near 2^32 must not wrap the size it implies.
  const std::uint64_t need = 4 + kRowSize * static_cast<std::uint64_t>(count);
  // Only a shortage is an error, as the fetch buffer may be larger than the table. A count of 2
  // needs 4 + 12 * 2 = 28 bytes.
  if (table.size() < need) {
    return MakeError(
        StrCat("UDP owner table 数据截断（count=", count, " size=", table.size(), "）"));
  }
  UdpOwners owners;
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* row = table.data() + 4 + kRowSize * i;
    // The port is in network byte order: bytes 0x00 0x43 give 0 << 8 | 67 = 67.
    const std::uint16_t row_port = static_cast<std::uint16_t>(row[4] << 8 | row[5]);
    if (row_port == port) owners.push_back(LoadLittleEndian32(row + 8));
  }
  std::sort(owners.begin(), owners.end());
  return owners;
}

Result<UdpOwners> Udp67Owners(const UdpTableCall& call) {
  const UdpTableCall& fetch = call ? call : UdpTableCall(SystemTable);
  win::DWORD size = 0;
  win::DWORD err = fetch(nullptr, &size);
  if (err != 0 && err != win::ERROR_INSUFFICIENT_BUFFER) {
    return Wrap(Win32Error(err), "GetExtendedUdpTable(size)");
  }
  // The buffer must hold at least the row count, whatever size was reported.
  size = std::max<win::DWORD>(size, 4);
  for (int i = 0; i < kUdpTableFetchTries; ++i) {
    std::vector<std::uint8_t> buf(size);
    err = fetch(buf.data(), &size);
    // The table can grow between two calls; `size` then holds the new need, which the next try
    // allocates.
    if (err == win::ERROR_INSUFFICIENT_BUFFER) {
      if (size < 4) return MakeError(StrCat("GetExtendedUdpTable 返回异常增长大小 ", size));
      continue;
    }
    if (err != 0) return Wrap(Win32Error(err), "GetExtendedUdpTable");
    return DecodeUdpTableOwners(buf, kDhcpServerPort);
  }
  return MakeError(StrCat("GetExtendedUdpTable 在 ", kUdpTableFetchTries, " 次扩容后仍不稳定"));
}

bool OwnersMeet(const UdpOwners& owners, OwnerCondition condition) {
  switch (condition) {
    case OwnerCondition::kFree:
      return owners.empty();
    case OwnerCondition::kBoundToSelf:
      return owners.size() == 1 && owners[0] == win::GetCurrentProcessId();
  }
  return false;
}

std::string OwnersText(const UdpOwners& owners) {
  std::string out = "[";
  for (std::size_t i = 0; i < owners.size(); ++i) {
    if (i > 0) out.push_back(' ');
    out += StrCat(owners[i]);
  }
  out.push_back(']');
  return out;
}

Error WaitUdp67OwnersContext(const Context& ctx, OwnerCondition condition, SteadyDuration poll) {
  for (;;) {
    // The table is read before the context is looked at, so even an ended context gets one check.
    auto owners = Udp67Owners();
    if (!owners.ok()) return owners.error();
    if (OwnersMeet(*owners, condition)) return {};
    if (Error err = SleepFor(ctx, poll)) {
      return Wrap(err, StrCat("UDP/67 owner 校验超时（owners=", OwnersText(*owners),
                              ", self=", win::GetCurrentProcessId(), "）"));
    }
  }
}

Error WaitUdp67Owners(OwnerCondition condition, const AuthorityLimits& limits) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), limits.owner_wait);
  return WaitUdp67OwnersContext(ctx, condition, limits.poll);
}

}  // namespace vx::wifi
