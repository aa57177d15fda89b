/*
 * Supplies the machine queries the conflict probe runs, each a function of a context that gives a
 * value or an error. The service, port, adapter and address queries are made from this process,
 * while the firewall and sharing ones go through helpers that take the timings. An error is handed
 * on and not turned into a zero count, since zero means that nothing foreign was found.
 */
#include "winnet/conflict/runtime_conflict_native.h"

#include "base/ip_address.h"
#include "base/text.h"
#include "win/services.h"
#include "winnet/adapter.h"
#include "winnet/adapter_addresses.h"
#include "winnet/bypass/bypass_addressing.h"
#include "winnet/conflict/udp_owner_table.h"
#include "winnet/helpers/native_helper_parents.h"
#include "winnet/ipv4/ip_sockaddr.h"
#include "winnet/legacy/legacy_service_control.h"
#include "winnet/sharing/sharing_control.h"

namespace vx::winnet {
Result<RuntimeConflictServiceState> QuerySharedAccessStateNative(const Context& ctx) {
  if (ctx.Done()) return ctx.Err();
  auto state = QueryServiceState(kSharedAccessService);
  if (!state.ok()) return state.error();
  if (*state == win::SERVICE_STOPPED) return RuntimeConflictServiceState::kStopped;
  if (*state == win::SERVICE_RUNNING) return RuntimeConflictServiceState::kRunning;
  // States between stopped and running end up here too. The probe then leaves sharing unknown and
  // does not ask about it.
  return RuntimeConflictServiceState::kUnknown;
}

Result<int> CountHostedNetworkAdaptersNative(const Context& ctx) {
  if (ctx.Done()) return ctx.Err();
  auto adapters = ListAdapters();
  if (!adapters.ok()) return adapters.error();
  int count = 0;
  for (const Adapter& a : *adapters) {
    // ListAdapters takes no context, so a cancellation that arrives while it runs is first noticed
    // here.
    if (ctx.Done()) return ctx.Err();
    if (a.up && IsHostedNetworkAdapter(a)) ++count;
  }
  return count;
}

Result<int> CountLegacyGatewayAddressesNative(const Context& ctx) {
  auto adapters = FetchAdapterAddresses(ctx, win::GAA_FLAG_INCLUDE_PREFIX, 1);
  if (!adapters.ok()) return adapters.error();
  const IpAddress gateway = IpAddress::V4(kBypassGatewayAddress);
  int count = 0;
  for (const win::IP_ADAPTER_ADDRESSES& a : *adapters) {
    if (ctx.Done()) return ctx.Err();
    for (const win::IP_ADAPTER_UNICAST_ADDRESS& u : a.UnicastAddresses) {
      auto ip = IpFromSocketAddress(u.Address);
      // Addresses are counted, not adapters: two adapters that both hold the gateway address give
      // 2. Unmap lets the IPv6-mapped form compare equal to the plain IPv4 one.
      if (ip && ip->Unmap() == gateway) ++count;
    }
  }
  return count;
}

Result<int> CountVXDHCPFirewallRulesNative(const Context& ctx, const NativeHelperTimings& timings) {
  FirewallRuleState found = RunNativeFirewallHelper(ctx, "inspect", timings);
  if (found.error) return found.error;
  return found.present ? 1 : 0;
}

RuntimeConflictNativeProbes WindowsRuntimeConflictProbes(const NativeHelperTimings& timings) {
  // The lambdas hold their own copy of the timings, so the returned set may outlive the argument.
  return {
      .shared_access_state = QuerySharedAccessStateNative,
      .udp67_owner_present = Udp67OwnerPresentNative,
      .hosted_network_count = CountHostedNetworkAdaptersNative,
      .gateway_count = CountLegacyGatewayAddressesNative,
      .firewall_rule_count =
          [timings](const Context& ctx) { return CountVXDHCPFirewallRulesNative(ctx, timings); },
      .active_sharing =
          [timings](const Context& ctx) { return HasActiveSharingNativeIsolated(ctx, timings); },
  };
}

}  // namespace vx::winnet
