/*
 * Answers two questions through the IP Helper calls: which interface a GUID names, and which one a
 * destination leaves by. Each answer comes from several separate calls, so it is accepted only
 * when their results agree; a disagreement is an error, not a guess. Identity goes GUID to LUID to
 * index and back to GUID. Routing goes from text to raw address to best interface to route row,
 * and the TUN check compares that row's index with the expected one.
 */
#include "modernhotspot/winrt/interface_identity.h"

#include "base/strcat.h"
#include "modernhotspot/winrt/guid_text.h"
#include "modernhotspot/winrt/route_address.h"
#include "win/errors.h"

namespace vx::modernhotspot::winrt {

namespace {

Error CallFailed(std::string_view call, const std::string& subject, win::DWORD code) {
  return Wrap(Win32Error(code), StrCat(call, "(", subject, ")"));
}

}  // namespace

// `interface_gone` is written only when the first conversion fails, true or false by the error
// code. On any other outcome it keeps the value the caller gave it, so initialise it before the
// call.
Result<InterfaceIdentity> ResolveInterfaceGUID(const win::GUID& guid, bool* interface_gone) {
  const std::string text = WindowsGUIDText(guid);
  win::WinResult<win::NET_LUID> luid = win::ConvertInterfaceGuidToLuid(guid);
  if (!luid.ok()) {
    // Windows answers a GUID that names no interface this way.
    if (interface_gone != nullptr) *interface_gone = luid.error == win::ERROR_INVALID_PARAMETER;
    return CallFailed("ConvertInterfaceGuidToLuid", text, luid.error);
  }
  win::WinResult<win::NET_IFINDEX> index = win::ConvertInterfaceLuidToIndex(luid.value);
  if (!index.ok()) return CallFailed("ConvertInterfaceLuidToIndex", text, index.error);
  win::WinResult<win::GUID> back = win::ConvertInterfaceLuidToGuid(luid.value);
  if (!back.ok()) return CallFailed("ConvertInterfaceLuidToGuid", text, back.error);
  // The interface can change between the three conversions, so the LUID has to lead back to the
  // same GUID. Index 0 names no interface and is refused too.
  if (back.value != guid || index.value == 0) {
    return MakeError("GUID/LUID/IfIndex round-trip 不一致");
  }
  return InterfaceIdentity{WindowsGUIDText(back.value), luid.value.Value, index.value};
}

Result<InterfaceIdentity> ResolveInterfaceIdentity(std::string_view guid_text) {
  Result<win::GUID> guid = NormalizeGUID(guid_text);
  if (!guid.ok()) return guid.error();
  return ResolveInterfaceGUID(*guid, nullptr);
}

Result<win::MIB_IPFORWARD_ROW2> GlobalBestRoute(const win::SOCKADDR_INET& destination,
                                                std::string_view destination_text) {
  win::WinResult<win::DWORD> best = win::GetBestInterfaceEx(destination);
  if (!best.ok()) {
    return Wrap(Win32Error(best.error), StrCat("GetBestInterfaceEx(", destination_text, ")"));
  }
  if (best.value == 0)
    return MakeError(StrCat("GetBestInterfaceEx(", destination_text, "): 返回空 ifindex"));
  // The index from the first call confines the lookup to that interface; the null arguments leave
  // the LUID and the source address unspecified.
  win::WinResult<win::BEST_ROUTE2> route =
      win::GetBestRoute2(nullptr, best.value, nullptr, destination, 0);
  if (!route.ok()) {
    return Wrap(Win32Error(route.error),
                StrCat("GetBestRoute2(", destination_text, ", ifindex=", best.value, ")"));
  }
  // Two separate lookups can see different routing tables. If the first gives 12 and the row says
  // 7, the caller gets an error naming both rather than a row for the wrong interface.
  if (route.value.BestRoute.InterfaceIndex != best.value) {
    return MakeError(StrCat("best route ", destination_text,
                            " ifindex=", route.value.BestRoute.InterfaceIndex,
                            " 与 GetBestInterfaceEx=", best.value, " 不一致"));
  }
  return route.value.BestRoute;
}

Result<BestRouteAnswer> BestRoute(std::string_view destination) {
  Result<IpAddress> ip = ParseIP(destination);
  if (!ip.ok()) return ip.error();
  Result<RawAddress> raw = RawIP(*ip);
  if (!raw.ok()) return raw.error();
  Result<win::MIB_IPFORWARD_ROW2> row = GlobalBestRoute(raw->address, destination);
  if (!row.ok()) return row.error();
  // The next hop is converted back from the row's raw form, so a row whose address cannot be read
  // fails the whole answer.
  Result<IpAddress> next_hop = AddrFromRaw(row->NextHop);
  if (!next_hop.ok()) return next_hop.error();
  return BestRouteAnswer{ip->ToString(), row->InterfaceIndex, next_hop->ToString()};
}

BestRouteCheck VerifyBestRouteInterface(std::string_view destination, std::uint32_t tun_index) {
  Result<BestRouteAnswer> route = BestRoute(destination);
  if (!route.ok()) return {{}, route.error()};
  BestRouteCheck check{*route, {}};
  // A mismatch keeps the route beside the error: with TUN 23 and a best route through 12, the
  // caller gets the full route and an error naming both indexes.
  if (tun_index == 0 || route->interface_index != tun_index) {
    check.err = MakeError(StrCat("目的 ", destination, " best ifindex=", route->interface_index,
                                 "，期望 TUN ifindex=", tun_index));
  }
  return check;
}

}  // namespace vx::modernhotspot::winrt
