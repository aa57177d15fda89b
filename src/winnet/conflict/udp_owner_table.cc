/*
 * Finds out whether another process holds the DHCP server port by fetching the system's IPv4 UDP
 * owner table and scanning its rows. The fetch asks for the size first and tries again while the
 * table outgrows its buffer. The decoder works on plain bytes without touching the system, and
 * checks the row count against their length before it reads a row.
 */
#include "winnet/conflict/udp_owner_table.h"

#include <algorithm>
#include <vector>

#include "base/byte_order.h"
#include "win/errors.h"
#include "win/ip_types.h"
#include "win/iphlpapi.h"
#include "win/process.h"

namespace vx::winnet {
namespace {

constexpr std::size_t kCountSize = 4;

win::DWORD OwnerTable(void* table, win::DWORD* size) {
  return win::GetExtendedUdpTable(table, size, /*order=*/false, win::AF_INET,
                                  win::UDP_TABLE_OWNER_PID, 0);
}

}  // namespace

Result<bool> DecodeUDPTablePortOwnerPresent(std::span<const std::uint8_t> table, std::uint16_t port,
                                            win::DWORD own_pid) {
  if (table.size() < kCountSize) return MakeError("UDP owner table too short");
  const std::uint32_t count = LoadLittleEndian32(table.data());
  // In 64 bits: a count near 2^32 must not wrap the size it implies.
  if (table.size() < kCountSize + win::kUdpRowOwnerPidSize * std::uint64_t{count}) {
    return MakeError("UDP owner table truncated");
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint8_t* row = table.data() + kCountSize + win::kUdpRowOwnerPidSize * i;
    // The high byte comes first: 0x00 0x43 gives 67.
    const auto row_port = static_cast<std::uint16_t>(row[4] << 8 | row[5]);
    if (row_port != port) continue;
    // A row of this process does not end the scan, since a later row may show another owner on the
    // same port.
    if (own_pid == 0 || LoadLittleEndian32(row + 8) != own_pid) return true;
  }
  return false;
}

Result<bool> Udp67OwnerPresentNative(const Context& ctx) {
  if (ctx.Done()) return ctx.Err();
  win::DWORD size = 0;
  win::DWORD err = OwnerTable(nullptr, &size);
  if (err != 0 && err != win::ERROR_INSUFFICIENT_BUFFER) {
    return Wrap(Win32Error(err), "GetExtendedUdpTable(size)");
  }
  // Keeps room for the row count even when the sizing call reports less.
  size = std::max<win::DWORD>(size, kCountSize);
  for (int attempt = 0; attempt < kUdpOwnerTableAttempts; ++attempt) {
    if (ctx.Done()) return ctx.Err();
    std::vector<std::uint8_t> table(size);
    err = OwnerTable(table.data(), &size);
    if (err == win::ERROR_INSUFFICIENT_BUFFER) {
      if (size < kCountSize) return MakeError("GetExtendedUdpTable returned invalid size");
      // The failed call has updated size, so the next round allocates what Windows now asks for.
      continue;
    }
    if (err != 0) return Wrap(Win32Error(err), "GetExtendedUdpTable");
    // The table may have shrunk since it was sized; the bytes past the reported size are dropped,
    // and the minimum keeps the resize from growing the buffer.
    table.resize(std::min<std::size_t>(table.size(), size));
    return DecodeUDPTablePortOwnerPresent(table, kDhcpServerUdpPort, win::GetCurrentProcessId());
  }
  return MakeError("GetExtendedUdpTable table remained unstable");
}

}  // namespace vx::winnet
