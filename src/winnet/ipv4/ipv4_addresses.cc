/*
 * Reads the IPv4 unicast addresses of one interface out of the Windows adapter list, and creates
 * or deletes single address rows. The reader fetches the whole list, picks the adapter by index
 * and rebuilds its addresses as MIB_UNICASTIPADDRESS_ROW, the type the delete call takes, so a row
 * that was read can be handed straight to deletion. Addresses enter a row through
 * SetMIBUnicastIPv4, for reading and creating alike.
 */
#include "winnet/ipv4/ipv4_addresses.h"

#include "win/errors.h"
#include "winnet/bypass/bypass_addressing.h"
#include "winnet/ipv4/ipv4_sockaddr.h"

namespace vx::winnet {
namespace {

constexpr win::ULONG kFlags = win::GAA_FLAG_INCLUDE_PREFIX | win::GAA_FLAG_INCLUDE_ALL_INTERFACES;
constexpr int kFetchTries = 3;

// The empty span for another family makes SetMIBUnicastIPv4 return false, which is how the reader
// skips such an address.
std::span<const std::uint8_t> SockaddrBytes(const win::SOCKADDR_INET& a) {
  if (a.si_family == win::AF_INET) return a.sin_addr;
  if (a.si_family == win::AF_INET6) return a.sin6_addr;
  return {};
}

}  // namespace

Result<std::vector<win::IP_ADAPTER_ADDRESSES>> FetchIPv4Adapters(const Context& ctx,
                                                                 win::ULONG flags) {
  using Adapters = std::vector<win::IP_ADAPTER_ADDRESSES>;
  win::ULONG size = 0;
  // Without a buffer the call can only report the size it needs, so ERROR_BUFFER_OVERFLOW is the
  // expected answer here.
  win::ULONG rc = win::GetAdaptersAddresses(win::AF_INET, flags, nullptr, &size);
  if (rc == win::ERROR_NO_DATA) return Adapters{};
  if (rc != win::ERROR_BUFFER_OVERFLOW) return Win32Error(rc);
  if (size == 0) return Adapters{};
  Adapters list;
  for (int attempt = 0;; ++attempt) {
    // Tested before the fetch: attempts 0, 1 and 2 call Windows, and the pass with attempt 3 gives
    // up.
    if (attempt == kFetchTries) return MakeError("adapter list changed during bounded retries");
    if (Error err = ctx.Err()) return err;
    rc = win::GetAdaptersAddresses(win::AF_INET, flags, &list, &size);
    if (rc == 0) return list;
    if (rc == win::ERROR_NO_DATA) return Adapters{};
    // An overflow has put the newly needed size into `size`, so the next pass asks with that.
    if (rc != win::ERROR_BUFFER_OVERFLOW) return Win32Error(rc);
  }
}

Result<std::vector<NativeBypassIPv4Address>> ReadBypassIPv4AddressesNative(const Context& ctx,
                                                                           std::uint32_t index) {
  using Addresses = std::vector<NativeBypassIPv4Address>;
  auto fetched = FetchIPv4Adapters(ctx, kFlags);
  if (!fetched.ok()) return fetched.error();
  const std::vector<win::IP_ADAPTER_ADDRESSES>& list = *fetched;
  Addresses out;
  for (const win::IP_ADAPTER_ADDRESSES& adapter : list) {
    if (adapter.IfIndex != index) continue;
    for (const win::IP_ADAPTER_UNICAST_ADDRESS& u : adapter.UnicastAddresses) {
      if (Error err = ctx.Err()) return err;
      NativeBypassIPv4Address row;
      if (!SetMIBUnicastIPv4(row, SockaddrBytes(u.Address.Sockaddr))) continue;
      row.InterfaceLuid = adapter.Luid;
      row.InterfaceIndex = adapter.IfIndex;
      row.PrefixOrigin = u.PrefixOrigin;
      row.SuffixOrigin = u.SuffixOrigin;
      row.ValidLifetime = u.ValidLifetime;
      row.PreferredLifetime = u.PreferredLifetime;
      row.OnLinkPrefixLength = u.OnLinkPrefixLength;
      row.DadState = u.DadState;
      out.push_back(row);
    }
    break;
  }
  return out;
}

Error DeleteBypassIPv4AddressNative(const NativeBypassIPv4Address& row) {
  if (win::DWORD rc = win::DeleteUnicastIpAddressEntry(row)) return Win32Error(rc);
  return {};
}

Error CreateBypassGatewayAddressNative(std::uint32_t index) {
  win::MIB_UNICASTIPADDRESS_ROW row;
  // Fills the row with defaults, so it must run before the fields below are set or it would
  // overwrite them.
  win::InitializeUnicastIpAddressEntry(&row);
  row.InterfaceIndex = index;
  row.PrefixOrigin = win::IpPrefixOriginManual;
  row.SuffixOrigin = win::IpSuffixOriginManual;
  row.OnLinkPrefixLength = kBypassPrefixLength;
  SetMIBUnicastIPv4(row, kBypassGatewayAddress);
  if (win::DWORD rc = win::CreateUnicastIpAddressEntry(row)) return Win32Error(rc);
  return {};
}

}  // namespace vx::winnet
