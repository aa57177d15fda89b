/*
 * Turns raw address bytes into AF_INET socket addresses for IP Helper rows; IPv4Bytes makes the
 * only check of length and form, and the other two functions pass its refusal on.
 */
#include "winnet/ipv4/ipv4_sockaddr.h"

#include <algorithm>

namespace vx::winnet {

std::optional<std::array<std::uint8_t, 4>> IPv4Bytes(std::span<const std::uint8_t> address) {
  std::array<std::uint8_t, 4> out{};
  if (address.size() == 4) {
    std::copy(address.begin(), address.end(), out.begin());
    return out;
  }
  if (address.size() != 16) return std::nullopt;
  bool mapped =
      std::all_of(address.begin(), address.begin() + 10, [](std::uint8_t b) { return b == 0; }) &&
      address[10] == 0xFF && address[11] == 0xFF;
  if (!mapped) return std::nullopt;
  std::copy(address.begin() + 12, address.end(), out.begin());
  return out;
}

std::optional<win::SOCKADDR_INET> RawIPv4Sockaddr(std::span<const std::uint8_t> address) {
  auto bytes = IPv4Bytes(address);
  if (!bytes) return std::nullopt;
  win::SOCKADDR_INET out;
  out.si_family = win::AF_INET;
  out.sin_addr = *bytes;
  return out;
}

bool SetMIBUnicastIPv4(win::MIB_UNICASTIPADDRESS_ROW& row, std::span<const std::uint8_t> address) {
  auto sockaddr = RawIPv4Sockaddr(address);
  if (!sockaddr) return false;
  row.Address = *sockaddr;
  return true;
}

}  // namespace vx::winnet
