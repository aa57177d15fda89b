/*
 * Puts the two adapters back as the journal recorded them and removes what setup added. The
 * journal and both adapters are checked before the first write; from there on errors are collected
 * and joined, so one failed step does not keep the next from running. The hotspot is handled
 * first, then the TUN, then the firewall rule and last an older journal's IPv6 binding. The
 * address and route helpers delete what matches on one interface and read again to prove it gone.
 */
#include "winnet/bypass/bypass_teardown.h"

#include <vector>

#include "base/strcat.h"
#include "win/errors.h"
#include "win/iphlpapi.h"
#include "winnet/adapter.h"
#include "winnet/bypass/bypass_addressing.h"
#include "winnet/bypass/bypass_codes.h"
#include "winnet/bypass/bypass_error.h"
#include "winnet/bypass/bypass_predicates.h"
#include "winnet/conflict/runtime_conflict_native.h"
#include "winnet/firewall/dhcp_firewall_rule.h"
#include "winnet/helpers/native_helper_parents.h"
#include "winnet/ipv4/ipv4_addresses.h"
#include "winnet/ipv4/ipv4_interface.h"
#include "winnet/network_guid.h"

namespace vx::winnet {
namespace {

bool IsGatewayAddress(const NativeBypassIPv4Address& row) {
  return row.Address.sin_addr == kBypassGatewayAddress &&
         row.OnLinkPrefixLength == kBypassPrefixLength;
}

// Next hop and metric are not compared, so several routes to the same network on one interface all
// match.
bool IsHotspotRouteOn(const win::MIB_IPFORWARD_ROW2& row, std::uint32_t index) {
  return row.InterfaceIndex == index && row.DestinationPrefix.Prefix.si_family == win::AF_INET &&
         row.DestinationPrefix.PrefixLength == kBypassPrefixLength &&
         row.DestinationPrefix.Prefix.sin_addr == kBypassHotspotNetwork;
}

}  // namespace

// Other addresses on the interface stay. The first delete that truly fails ends the call, before
// the second read.
Error DeleteBypassGatewayAddressOnInterfaceNative(const Context& ctx, std::uint32_t index) {
  auto rows = ReadBypassIPv4AddressesNative(ctx, index);
  if (!rows.ok()) return rows.error();
  for (const NativeBypassIPv4Address& row : *rows) {
    if (!IsGatewayAddress(row)) continue;
    // ERROR_NOT_FOUND means the row vanished after the read, which is the wanted result.
    if (Error err = DeleteBypassIPv4AddressNative(row);
        err && !IsWin32(err, win::ERROR_NOT_FOUND)) {
      return err;
    }
  }
  auto left = ReadBypassIPv4AddressesNative(ctx, index);
  if (!left.ok()) return left.error();
  for (const NativeBypassIPv4Address& row : *left) {
    if (IsGatewayAddress(row)) return MakeError("192.168.137.1/24 still present");
  }
  return {};
}

// Zero is a normal answer, not an error. A context that ends midway gives its error instead of a
// partial count.
Result<int> BypassHotspotRouteCountOnInterfaceNative(const Context& ctx, std::uint32_t index) {
  auto table = win::GetIpForwardTable2(win::AF_INET);
  if (!table.ok()) return Win32Error(table.error);
  if (!table.value) return MakeError("nil IPv4 route table");
  int count = 0;
  for (const win::MIB_IPFORWARD_ROW2& row : table.value->Table) {
    if (Error err = ctx.Err()) return err;
    if (IsHotspotRouteOn(row, index)) ++count;
  }
  return count;
}

Error DeleteBypassHotspotRoutesOnInterfaceNative(const Context& ctx, std::uint32_t index) {
  auto table = win::GetIpForwardTable2(win::AF_INET);
  if (!table.ok()) return Win32Error(table.error);
  if (!table.value) return MakeError("nil IPv4 route table");
  std::vector<Error> collected;
  // The table is a snapshot, so deleting routes does not disturb the loop.
  for (const win::MIB_IPFORWARD_ROW2& row : table.value->Table) {
    if (ctx.Done()) {
      collected.push_back(ctx.Err());
      return Join(std::move(collected));
    }
    if (!IsHotspotRouteOn(row, index)) continue;
    // A failed delete is noted and the loop goes on, so one stubborn route does not shield the
    // others.
    if (win::DWORD rc = win::DeleteIpForwardEntry2(row); rc != 0 && rc != win::ERROR_NOT_FOUND) {
      collected.push_back(Win32Error(rc));
    }
  }
  // Counted even after failed deletes, so one route that would not go can give two errors: the
  // delete's own and "still present".
  auto left = BypassHotspotRouteCountOnInterfaceNative(ctx, index);
  if (!left.ok()) {
    collected.push_back(left.error());
  } else if (*left != 0) {
    collected.push_back(MakeError("192.168.137.0/24 route still present"));
  }
  return Join(std::move(collected));
}

// An adapter that is gone is no failure: its steps are skipped and the rest still runs. A success
// therefore means that whatever still exists was restored.
Error TeardownBypassRouterNative(const Context& ctx, const BypassJournal& j,
                                 const NativeHelperTimings& timings) {
  if (j.hotspot_if_index == 0 || j.tun_if_index == 0 || j.hotspot_if_index == j.tun_if_index ||
      !ValidOwnershipGUIDs(j.hotspot_guid, j.tun_guid)) {
    return MakeBypassNativeError(kBypassOwnershipJournal);
  }
  // The last context test made here directly. The interface setters take no context, so forwarding
  // and metric are written back even if the context ends later; the address, route, firewall and
  // IPv6 steps receive it.
  if (ctx.Done()) return ctx.Err();
  auto adapters = ListAdapters();
  if (!adapters.ok()) return Wrap(adapters.error(), "enumerate teardown adapters");
  BypassTeardownAdapter hotspot = ResolveBypassTeardownAdapter(*adapters, j.hotspot_if_index,
                                                               j.hotspot_guid, kHostedNetworkText);
  // The empty filter means the TUN is matched by index and GUID alone, with no demand on its text.
  BypassTeardownAdapter tun =
      ResolveBypassTeardownAdapter(*adapters, j.tun_if_index, j.tun_guid, "");
  // Both are resolved before either is touched, so a mismatch on the TUN leaves the hotspot
  // unchanged as well.
  if (!hotspot.ok || !tun.ok) return MakeBypassNativeError(kBypassOwnershipAdapter);

  std::vector<Error> collected;
  if (hotspot.found) {
    const std::uint32_t x = hotspot.adapter.index;
    // The row is read back only when the write succeeded, so this step adds at most one error. The
    // address and route removals below run either way.
    if (Error err = SetIPv4InterfaceForwardingNative(x, j.hotspot_forward_old)) {
      collected.push_back(Wrap(err, "restore hotspot forwarding"));
    } else if (auto row = GetIPv4InterfaceEntryNative(x); !row.ok()) {
      collected.push_back(Wrap(row.error(), "verify hotspot forwarding"));
    } else if ((row->ForwardingEnabled != 0) != j.hotspot_forward_old) {
      collected.push_back(MakeError("verify hotspot forwarding: baseline mismatch"));
    }
    collected.push_back(
        Wrap(DeleteBypassGatewayAddressOnInterfaceNative(ctx, x), "remove hotspot gateway"));
    collected.push_back(
        Wrap(DeleteBypassHotspotRoutesOnInterfaceNative(ctx, x), "remove hotspot route"));
  }
  if (tun.found) {
    const std::uint32_t y = tun.adapter.index;
    // Unlike the hotspot's, the TUN's writes do not gate the check below. It covers forwarding and
    // metric together and runs even when one of them failed.
    collected.push_back(
        Wrap(SetIPv4InterfaceForwardingNative(y, j.tun_forward_old), "restore tun forwarding"));
    collected.push_back(
        Wrap(SetIPv4InterfaceMetricNative(y, j.tun_automatic_metric_old, j.tun_metric_old),
             "restore tun metric"));
    if (auto row = GetIPv4InterfaceEntryNative(y); !row.ok()) {
      collected.push_back(Wrap(row.error(), "verify tun baseline"));
    } else {
      // Under an automatic metric Windows picks the number, so only the flag is compared. A
      // journal of automatic with 25 accepts a row of automatic with 35; a journal of fixed 25
      // rejects fixed 35.
      const bool metric_ok = j.tun_automatic_metric_old
                                 ? row->UseAutomaticMetric != 0
                                 : row->UseAutomaticMetric == 0 && row->Metric == j.tun_metric_old;
      if ((row->ForwardingEnabled != 0) != j.tun_forward_old || !metric_ok) {
        collected.push_back(MakeError("verify tun baseline: mismatch"));
      }
    }
  }
  // Stands outside the adapter blocks because the rule does not depend on them: it is removed even
  // when both adapters are gone. The count is taken only after a removal that reported success.
  if (Error err = RemoveVXDHCPFirewallRuleNative(ctx, timings)) {
    collected.push_back(Wrap(err, "remove vx-dhcp firewall rule"));
  } else if (auto count = CountVXDHCPFirewallRulesNative(ctx, timings); !count.ok()) {
    collected.push_back(Wrap(count.error(), "verify vx-dhcp firewall removal"));
  } else if (*count != 0) {
    collected.push_back(MakeError(StrCat("verify vx-dhcp firewall removal: count=", *count)));
  }
  // Needs the hotspot adapter still present, since the binding belongs to it.
  if (hotspot.found && BypassJournalAsksIPv6Restore(j.version, j.hotspot_ipv6_managed)) {
    collected.push_back(
        Wrap(RestoreLegacyBypassIPv6Isolated(ctx, timings), "restore legacy hotspot IPv6 binding"));
  }
  return Join(std::move(collected));
}

}  // namespace vx::winnet
