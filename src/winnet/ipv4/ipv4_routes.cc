/*
 * Looks for the IPv4 route to the bypass network and creates it. The query walks the system's IPv4
 * route table, counts exact matches and notes whether one lies on another interface. Creation
 * builds its row from the same network and prefix constants, so the query recognises a route made
 * here.
 */
#include "winnet/ipv4/ipv4_routes.h"

#include "win/iphlpapi.h"
#include "winnet/bypass/bypass_addressing.h"

namespace vx::winnet {
namespace {

bool IsBypassHotspotRoute(const win::MIB_IPFORWARD_ROW2& row) {
  return row.DestinationPrefix.Prefix.si_family == win::AF_INET &&
         row.DestinationPrefix.PrefixLength == kBypassPrefixLength &&
         row.DestinationPrefix.Prefix.sin_addr == kBypassHotspotNetwork;
}

}  // namespace

Result<BypassHotspotRouteState> BypassHotspotRouteStateNative(const Context& ctx,
                                                              std::uint32_t hotspot_index) {
  auto table = win::GetIpForwardTable2(win::AF_INET);
  if (!table.ok()) return Win32Error(table.error);
  if (!table.value) return MakeError("nil IPv4 route table");
  BypassHotspotRouteState state;
  for (const win::MIB_IPFORWARD_ROW2& row : table.value->Table) {
    if (Error err = ctx.Err()) return err;
    if (!IsBypassHotspotRoute(row)) continue;
    ++state.count;
    // Never set back to true: matches on interfaces 7 and 9 with hotspot 7 give count 2 and false,
    // in either order.
    if (row.InterfaceIndex != hotspot_index) state.all_on_hotspot = false;
  }
  return state;
}

Error CreateBypassHotspotRouteNative(std::uint32_t hotspot_index) {
  win::MIB_IPFORWARD_ROW2 row;
  win::InitializeIpForwardEntry(&row);
  row.InterfaceIndex = hotspot_index;
  row.DestinationPrefix.Prefix.si_family = win::AF_INET;
  row.DestinationPrefix.Prefix.sin_addr = kBypassHotspotNetwork;
  row.DestinationPrefix.PrefixLength = kBypassPrefixLength;
  row.NextHop.si_family = win::AF_INET;  // 0.0.0.0: on-link
  row.SitePrefixLength = 0;
  row.Metric = 0;
  row.Protocol = win::MIB_IPPROTO_NETMGMT;
  row.Loopback = 0;
  row.AutoconfigureAddress = 0;
  row.Publish = 0;
  row.Immortal = 0;
  if (win::DWORD rc = win::CreateIpForwardEntry2(row)) return Win32Error(rc);
  return {};
}

}  // namespace vx::winnet
