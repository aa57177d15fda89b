/*
 * Checks the finished router, and the route to a single destination, without changing anything.
 * Each check has two layers: a Native function gathers facts from Windows into a record with an
 * error beside it, and a Context function judges that record and returns either success or one
 * error with all the facts in its text. A reading that fails leaves its flag false, so missing
 * knowledge never counts as a pass.
 */
#include "winnet/bypass/bypass_verify.h"

#include <vector>

#include "base/ip_address.h"
#include "base/strcat.h"
#include "win/iphlpapi.h"
#include "winnet/adapter.h"
#include "winnet/bypass/bypass_addressing.h"
#include "winnet/ipv4/ip_sockaddr.h"
#include "winnet/ipv4/ipv4_addresses.h"
#include "winnet/ipv4/ipv4_interface.h"
#include "winnet/ipv4/ipv4_routes.h"
#include "winnet/ipv4/ipv4_sockaddr.h"

namespace vx::winnet {
namespace {

std::string_view TrueFalse(bool b) { return b ? "True" : "False"; }

// Points into `adapters`, so the caller must keep that vector alive while it uses the result.
const Adapter* WithIndex(const std::vector<Adapter>& adapters, std::uint32_t index) {
  for (const Adapter& a : adapters) {
    if (a.index == index) return &a;
  }
  return nullptr;
}

}  // namespace

// The address must be on the hotspot and nowhere else on the machine. With it on the hotspot and
// on a second adapter, machine is 2 and hotspot 1, which is false; on the hotspot alone but as
// /16, machine is 1 and hotspot 0, false again.
Result<bool> VerifyBypassGatewayAddressNative(const Context& ctx, std::uint32_t hotspot_index) {
  auto adapters = FetchIPv4Adapters(ctx, win::GAA_FLAG_INCLUDE_PREFIX);
  if (!adapters.ok()) return adapters.error();
  const IpAddress gateway = IpAddress::V4(kBypassGatewayAddress);
  int machine = 0, hotspot = 0;
  for (const win::IP_ADAPTER_ADDRESSES& a : *adapters) {
    for (const win::IP_ADAPTER_UNICAST_ADDRESS& u : a.UnicastAddresses) {
      if (Error err = ctx.Err()) return err;
      auto ip = IpFromSocketAddress(u.Address);
      // Unmap turns an IPv4-mapped IPv6 form into plain IPv4, so both spellings compare equal to
      // the gateway.
      if (!ip || ip->Unmap() != gateway) continue;
      ++machine;
      if (a.IfIndex == hotspot_index && u.OnLinkPrefixLength == kBypassPrefixLength) ++hotspot;
    }
  }
  return machine == 1 && hotspot == 1;
}

Result<bool> VerifyBypassHotspotRouteNative(const Context& ctx, std::uint32_t hotspot_index) {
  auto state = BypassHotspotRouteStateNative(ctx, hotspot_index);
  if (!state.ok()) return state.error();
  // Having no route at all is false whatever all_on_hotspot says.
  return state->count > 0 && state->all_on_hotspot;
}

// Goes on after a failed reading so that the report covers as much as possible; only the end of
// the context stops it early. The flags not reached by then stay false.
BypassVerificationRun VerifyBypassRouterNative(const Context& ctx, std::uint32_t hotspot_index,
                                               std::uint32_t tun_index) {
  BypassVerificationRun run;
  if (ctx.Done()) {
    run.error = ctx.Err();
    return run;
  }
  std::vector<Error> collected;
  BypassVerification& v = run.flags;
  // Moves the collected errors out, so it may run only once, as the last act of the function.
  auto finish = [&] {
    run.error = Join(std::move(collected));
    return run;
  };
  // Records the context's error as well as reporting the end, so a caller that gets true only has
  // to finish.
  auto ended = [&] {
    if (!ctx.Done()) return false;
    collected.push_back(ctx.Err());
    return true;
  };

  auto adapters = ListAdapters();
  if (!adapters.ok()) {
    collected.push_back(Wrap(adapters.error(), "GetAdaptersAddresses adapters"));
  } else {
    // A missing adapter is not an error here; it just leaves the up flag false.
    const Adapter* hs = WithIndex(*adapters, hotspot_index);
    const Adapter* tun = WithIndex(*adapters, tun_index);
    v.hotspot_up = hs != nullptr && hs->up;
    v.tun_up = tun != nullptr && tun->up;
  }
  if (ended()) return finish();
  auto gateway = VerifyBypassGatewayAddressNative(ctx, hotspot_index);
  if (gateway.ok()) {
    v.gateway_address = *gateway;
  } else {
    collected.push_back(Wrap(gateway.error(), "GetAdaptersAddresses gateway"));
  }
  if (ended()) return finish();
  auto route = VerifyBypassHotspotRouteNative(ctx, hotspot_index);
  if (route.ok()) {
    v.hotspot_route = *route;
  } else {
    collected.push_back(Wrap(route.error(), "GetIpForwardTable2 hotspot route"));
  }
  if (ended()) return finish();
  auto hs_row = GetIPv4InterfaceEntryNative(hotspot_index);
  if (hs_row.ok()) {
    v.hotspot_forward = hs_row->ForwardingEnabled != 0;
  } else {
    collected.push_back(Wrap(hs_row.error(), "GetIpInterfaceEntry hotspot"));
  }
  auto tun_row = GetIPv4InterfaceEntryNative(tun_index);
  if (tun_row.ok()) {
    v.tun_forward = tun_row->ForwardingEnabled != 0;
    // A metric of 1 that Windows chose itself does not count; it has to be fixed.
    v.tun_metric1 = tun_row->UseAutomaticMetric == 0 && tun_row->Metric == 1;
  } else {
    collected.push_back(Wrap(tun_row.error(), "GetIpInterfaceEntry tun"));
  }
  // The answer is not needed at this point; the call is made for its side effect of recording a
  // context that ended during the last two readings.
  ended();
  return finish();
}

Error VerifyBypassRouterContext(const Context& ctx, std::uint32_t hotspot_index,
                                std::uint32_t tun_index) {
  BypassVerificationRun run = VerifyBypassRouterNative(ctx, hotspot_index, tun_index);
  const BypassVerification& v = run.flags;
  // hotspot_ipv6_off appears in the line but has no part in the verdict.
  const bool passed = v.hotspot_up && v.tun_up && v.gateway_address && v.hotspot_route &&
                      v.hotspot_forward && v.tun_forward && v.tun_metric1;
  // Flags and error must both be good: a context that ends after the last reading fails the check
  // even with every needed flag true. Flags that fail without an error give the cause "native
  // invariant mismatch".
  if (!run.error && passed) return {};
  std::string cause = run.error ? run.error.text() : "native invariant mismatch";
  return WrapText(run.error, StrCat("VerifyBypassRouter(hs=", hotspot_index, " tun=", tun_index,
                                    "): ", VxErrLine(v), " (err=", cause, ")"));
}

// `tun_index` serves only to look up whether the TUN is up. The route is whatever Windows would
// choose, and comparing it with the TUN is left to the caller.
DestinationRouteProof VerifyDestinationRouteNative(const Context& ctx,
                                                   std::string_view ipv4_destination,
                                                   std::uint32_t tun_index) {
  DestinationRouteProof proof;
  // Index and next hop are reset so that a failed proof cannot be mistaken for a route. tun_up
  // keeps what was learned: a failure after the adapter lookup can still report true.
  auto fail = [&](Error err) {
    proof.actual_index = -1;
    proof.next_hop_present = false;
    proof.error = std::move(err);
    return proof;
  };
  if (ctx.Done()) return fail(ctx.Err());
  auto adapters = ListAdapters();
  if (!adapters.ok()) return fail(Wrap(adapters.error(), "GetAdaptersAddresses adapters"));
  const Adapter* tun = WithIndex(*adapters, tun_index);
  proof.tun_up = tun != nullptr && tun->up;
  if (ctx.Done()) return fail(ctx.Err());
  auto ip = IpAddress::Parse(ipv4_destination);
  if (!ip || !(ip->Is4() || ip->Is4In6())) return fail(MakeError("destination is not IPv4"));
  auto destination = RawIPv4Sockaddr(ip->Unmap().As4());
  auto best = win::GetBestInterfaceEx(*destination);
  if (!best.ok()) return fail(Wrap(Win32Error(best.error), "GetBestInterfaceEx"));
  if (ctx.Done()) return fail(ctx.Err());
  // Asked on the interface the previous call picked, not on the TUN; naming the TUN here would
  // hide that the traffic leaves elsewhere.
  auto route = win::GetBestRoute2(nullptr, best.value, nullptr, *destination, 0);
  if (!route.ok()) {
    return fail(Wrap(Win32Error(route.error), StrCat("GetBestRoute2(ifIndex=", best.value, ")")));
  }
  proof.actual_index = route.value.BestRoute.InterfaceIndex;
  proof.next_hop_present = route.value.BestRoute.NextHop.si_family == win::AF_INET;
  proof.error = ctx.Err();
  return proof;
}

Error VerifyDestinationRouteContext(const Context& ctx, std::string_view destination,
                                    std::uint32_t tun_index) {
  auto ip = IpAddress::Parse(destination);
  if (!ip || !(ip->Is4() || ip->Is4In6()) || destination.find(':') != std::string_view::npos) {
    return MakeError("VerifyDestinationRoute: invalid literal IPv4 destination");
  }
  if (tun_index == 0) return MakeError("VerifyDestinationRoute: invalid TUN interface index 0");
  DestinationRouteProof proof = VerifyDestinationRouteNative(ctx, destination, tun_index);
  // All four must hold. With the TUN at 12 and the chosen route on 5, the text reads expected=12
  // actual=5; after a failed lookup actual is -1.
  if (!proof.error && proof.tun_up && proof.actual_index == tun_index && proof.next_hop_present) {
    return {};
  }
  std::string cause = proof.error ? proof.error.text() : "native invariant mismatch";
  return WrapText(proof.error, StrCat("VerifyDestinationRoute(tun=", tun_index,
                                      "): VXERR destination_route expected=", tun_index,
                                      " actual=", proof.actual_index, " next_hop_present=",
                                      TrueFalse(proof.next_hop_present), " (err=", cause, ")"));
}

}  // namespace vx::winnet
