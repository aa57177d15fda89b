// The routing tables and Windows' own choice for one destination.
#include <string_view>
#include <utility>

#include "base/strcat.h"
#include "win/errors.h"
#include "winnet/ipv4/ip_sockaddr.h"
#include "winnet/underlay/network_evidence.h"
#include "winnet/underlay/route_evidence.h"

namespace vx::winnet {

// Reads routes from Windows in two ways: the whole table of each family, and the single route
// Windows picks for an endpoint. Both pass rows through NetworkRouteEvidenceFromRow, but a refused
// row is skipped in a table and is an error for the best route. A family without data or support
// counts as empty, and other table failures surface only when no route was gathered at all. The
// context is checked on each row, and its error discards the routes read so far.
Result<std::vector<NetworkRouteEvidence>> CollectNetworkRouteEvidence(const Context& ctx) {
  constexpr std::pair<win::ADDRESS_FAMILY, std::string_view> kFamilies[] = {
      {win::AF_INET, "AF_INET"}, {win::AF_INET6, "AF_INET6"}};
  std::vector<NetworkRouteEvidence> routes;
  std::vector<Error> failures;
  for (const auto& [family, name] : kFamilies) {
    auto table = win::GetIpForwardTable2(family);
    if (table.error == win::ERROR_NO_DATA || table.error == win::ERROR_NOT_SUPPORTED) continue;
    if (!table.ok()) {
      failures.push_back(Wrap(Win32Error(table.error), StrCat("GetIpForwardTable2(", name, ")")));
      continue;
    }
    for (const win::MIB_IPFORWARD_ROW2& row : table.value->Table) {
      if (Error err = ctx.Err()) return err;
      if (auto route = NetworkRouteEvidenceFromRow(row)) routes.push_back(std::move(*route));
    }
  }
  // One family's table is enough: a machine may run without the other.
  if (!routes.empty() || failures.empty()) return routes;
  return Join(std::move(failures));
}

Result<NetworkRouteEvidence> CollectGlobalBestRoute(const IpAddress& endpoint) {
  Result<win::SOCKADDR_INET> destination = RawSockaddrInetForUnderlay(endpoint);
  if (!destination.ok()) return destination.error();
  win::WinResult<win::DWORD> index = win::GetBestInterfaceEx(*destination);
  if (!index.ok()) return Wrap(Win32Error(index.error), "GetBestInterfaceEx");
  if (index.value == 0) return MakeError("GetBestInterfaceEx returned empty interface");
  win::WinResult<win::BEST_ROUTE2> best =
      win::GetBestRoute2(nullptr, index.value, nullptr, *destination, 0);
  if (!best.ok()) return Wrap(Win32Error(best.error), "GetBestRoute2");
  std::optional<NetworkRouteEvidence> route = NetworkRouteEvidenceFromRow(best.value.BestRoute);
  // Two separate calls answer here, so the row must name the interface the first one chose;
  // otherwise the two answers do not describe one route.
  if (!route || route->if_index != index.value) {
    return MakeError("global best route identity mismatch");
  }
  return std::move(*route);
}

}  // namespace vx::winnet
