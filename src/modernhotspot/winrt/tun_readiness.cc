/*
 * Builds a readiness record for the TUN adapter from three IP Helper sources: the adapter list,
 * the interface row and the route tables. InspectTUNReadinessNative finds the adapter by GUID and
 * hands it to Examine, which fills the record and counts routes through CountTUNRoutes.
 * Platform::InspectTUNReadiness is the checked entry that takes the identifiers from a request.
 * The record starts with unknowns, so whatever could not be read stays visible as such.
 */
#include "modernhotspot/winrt/tun_readiness.h"

#include <vector>

#include "modernhotspot/winrt/guid_text.h"
#include "modernhotspot/winrt/platform.h"
#include "win/errors.h"
#include "win/iphlpapi.h"

namespace vx::modernhotspot::winrt {

namespace {

// Including all interfaces lets the list show an adapter that has no IP protocol bound to it yet.
constexpr win::ULONG kAdapterFlags =
    win::GAA_FLAG_INCLUDE_PREFIX | win::GAA_FLAG_INCLUDE_ALL_INTERFACES;
// The adapter list can grow between learning its size and filling the buffer, so the fill is
// retried, but not without end.
constexpr int kFillAttempts = 3;

TUNReadiness InitialReadiness() {
  TUNReadiness r;
  r.probed = true;
  r.oper_status = kTunOperUnknown;
  r.media_state = kTunMediaUnknown;
  r.compartment = kTunCompartmentUnknown;
  return r;
}

bool UsableUnicast(const win::SOCKET_ADDRESS& a) {
  const win::SOCKADDR_INET& s = a.Sockaddr;
  bool v4 = s.si_family == win::AF_INET && a.iSockaddrLength >= win::SOCKADDR_IN_LENGTH;
  bool v6 = s.si_family == win::AF_INET6 && a.iSockaddrLength >= win::SOCKADDR_IN6_LENGTH;
  if (!v4 && !v6) return false;
  IpAddress ip = v4 ? IpAddress::V4(s.sin_addr) : IpAddress::V6(s.sin6_addr);
  return !ip.IsUnspecified() && !ip.IsMulticast();
}

void Examine(const win::IP_ADAPTER_ADDRESSES& a, std::uint64_t luid, std::uint32_t if_index,
             const win::GUID& tun_guid, TUNReadiness& r) {
  r.guid_matched = true;
  // Zero means that the caller has no LUID, which must not count as a match; the index below
  // follows the same rule.
  r.luid_matched = luid != 0 && luid == a.Luid.Value;
  r.if_index_matched = if_index != 0 && (if_index == a.IfIndex || if_index == a.Ipv6IfIndex);
  r.oper_status = a.OperStatus == win::IfOperStatusUp ? kTunOperUp : kTunOperDown;
  r.compartment = a.CompartmentId == 0   ? TUNCompartmentState(kTunCompartmentUnknown)
                  : a.CompartmentId == 1 ? TUNCompartmentState(kTunCompartmentDefault)
                                         : TUNCompartmentState(kTunCompartmentOther);
  // Takes the lower non-zero metric of the two families: IPv4 25 with IPv6 5 gives 5, 25 with 0
  // gives 25, and 0 with 40 gives 40.
  r.metric_known = true;
  r.interface_metric = a.Ipv4Metric;
  if (a.Ipv4Metric == 0 || (a.Ipv6Metric != 0 && a.Ipv6Metric < a.Ipv4Metric)) {
    r.interface_metric = a.Ipv6Metric;
  }
  for (const auto& u : a.UnicastAddresses) {
    if (UsableUnicast(u.Address)) ++r.unicast_address_count;
  }
  win::MIB_IF_ROW2 row;
  // The row is looked up by the caller's index, not the adapter's, so an index that now belongs to
  // another interface shows up as a GUID mismatch.
  row.InterfaceIndex = if_index;
  if (win::GetIfEntry2Ex(win::MibIfEntryNormalWithoutStatistics, &row) == 0) {
    // The row can only withdraw a match found above, never grant one. Its operational status does
    // replace the earlier one, and if the row cannot be read the media state stays unknown.
    r.guid_matched = r.guid_matched && row.InterfaceGuid == tun_guid;
    r.luid_matched = r.luid_matched && row.InterfaceLuid.Value == luid;
    r.if_index_matched = r.if_index_matched && row.InterfaceIndex == if_index;
    r.oper_status = row.OperStatus == win::IfOperStatusUp ? kTunOperUp : kTunOperDown;
    r.media_state = row.MediaConnectState == win::MediaConnectStateConnected
                        ? TUNMediaState(kTunMediaConnected)
                    : row.MediaConnectState == win::MediaConnectStateDisconnected
                        ? TUNMediaState(kTunMediaDisconnected)
                        : TUNMediaState(kTunMediaUnknown);
  }
  r.target_route_count = CountTUNRoutes(if_index);
}

}  // namespace

std::int64_t CountTUNRoutes(std::uint32_t if_index) {
  if (if_index == 0) return 0;
  std::int64_t count = 0;
  for (auto [family, host_bits] : {std::pair{win::AF_INET, 32}, std::pair{win::AF_INET6, 128}}) {
    auto table = win::GetIpForwardTable2(family);
    // A family whose table cannot be read adds nothing; the other is still counted.
    if (!table.ok() || table.value == nullptr) continue;
    for (const win::MIB_IPFORWARD_ROW2& row : table.value->Table) {
      if (row.InterfaceIndex == if_index && row.Loopback == 0 &&
          row.DestinationPrefix.PrefixLength < host_bits) {
        ++count;
      }
    }
  }
  return count;
}

TUNReadinessRead InspectTUNReadinessNative(const Context& ctx, std::uint64_t luid,
                                           std::uint32_t if_index, const win::GUID& tun_guid) {
  TUNReadinessRead out{InitialReadiness(), {}};
  win::ULONG size = 0;
  // Called without a buffer to learn the size, so the overflow code is the expected answer here
  // and the only one that leads on to the fill.
  win::ULONG got = win::GetAdaptersAddresses(win::AF_UNSPEC, kAdapterFlags, nullptr, &size);
  if (got != win::ERROR_BUFFER_OVERFLOW) {
    out.err = Wrap(Win32Error(got), "GetAdaptersAddresses(size)");
    return out;
  }
  std::vector<win::IP_ADAPTER_ADDRESSES> adapters;
  bool filled = false;
  for (int attempt = 0; attempt < kFillAttempts && !filled; ++attempt) {
    if (Error err = ctx.Err()) {
      out.err = err;
      return out;
    }
    if (size == 0) return out;
    got = win::GetAdaptersAddresses(win::AF_UNSPEC, kAdapterFlags, &adapters, &size);
    // The failed call has updated size to what is needed now, and the next attempt uses it.
    if (got == win::ERROR_BUFFER_OVERFLOW) continue;
    if (got != 0) {
      out.err = Wrap(Win32Error(got), "GetAdaptersAddresses");
      return out;
    }
    filled = true;
  }
  if (!filled) {
    out.err = MakeError("adapter inventory changed during bounded retries");
    return out;
  }
  for (const auto& a : adapters) {
    if (Error err = ctx.Err()) {
      out.err = err;
      return out;
    }
    Result<win::GUID> guid = NormalizeGUID(a.AdapterName);
    // A name that is not a GUID belongs to some other adapter and is skipped, not reported. If
    // none matches, the initial record is returned without an error.
    if (!guid.ok() || *guid != tun_guid) continue;
    Examine(a, luid, if_index, tun_guid, out.readiness);
    return out;
  }
  return out;
}

// A malformed GUID in the request is an error, unlike one in the adapter list. When the read
// fails, its partial record is dropped and only the error is returned.
Result<TUNReadiness> Platform::InspectTUNReadiness(const Context& ctx, const Request& request) {
  if (Error err = CheckOpen()) return err;
  if (Error err = ctx.Err()) return err;
  Result<win::GUID> guid = NormalizeGUID(request.tun_adapter_guid);
  if (!guid.ok()) return guid.error();
  TUNReadinessRead read = InspectTUNReadinessNative(ctx, request.tun_interface_luid,
                                                    request.tun_interface_index, *guid);
  if (read.err) return read.err;
  return read.readiness;
}

}  // namespace vx::modernhotspot::winrt
