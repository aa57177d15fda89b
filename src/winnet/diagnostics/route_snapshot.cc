/*
 * Reads the adapters through the manager and the IPv4 routes from the system's forwarding table,
 * one after the other and independently, so a failure in one half leaves the other intact. Each
 * count is taken from the list as read, both lists are then sorted, and the errors are joined into
 * one beside the snapshot. The field map runs the same sort on its own copy before it drops items
 * from the end, so the order here also decides which items survive there.
 */
#include "winnet/diagnostics/route_snapshot.h"

#include <algorithm>
#include <utility>

#include "base/ip_address.h"
#include "win/iphlpapi.h"
#include "winnet/diagnostics/diagnostic_string.h"
#include "winnet/ipv4/ip_sockaddr.h"
#include "winnet/manager.h"

namespace vx::winnet {
namespace {

std::string IPv4Text(const win::SOCKADDR_INET& address) {
  if (address.si_family != win::AF_INET) return "";
  std::optional<IpAddress> ip = IpFromRawSockaddrInet(address);
  return ip ? ip->ToString() : "";
}

}  // namespace

// A field decides only when those before it tie, which gives the strict weak ordering that
// std::stable_sort requires. Metric and protocol take no part, so routes that differ only there
// count as equal and keep their table order.
bool RouteSnapshotOrder(const IPv4RouteSnapshot& a, const IPv4RouteSnapshot& b) {
  if (a.is_default != b.is_default) return a.is_default;
  if (a.if_index != b.if_index) return a.if_index < b.if_index;
  if (a.destination != b.destination) return a.destination < b.destination;
  if (a.prefix != b.prefix) return a.prefix < b.prefix;
  return a.next_hop < b.next_hop;
}

void SortRouteSnapshot(RouteSnapshot& snapshot) {
  std::stable_sort(snapshot.adapters.begin(), snapshot.adapters.end(),
                   [](const RouteSnapshotAdapter& a, const RouteSnapshotAdapter& b) {
                     return a.index < b.index;
                   });
  std::stable_sort(snapshot.routes.begin(), snapshot.routes.end(), RouteSnapshotOrder);
}

Result<std::vector<IPv4RouteSnapshot>> ListIPv4RoutesPlatform(const Context& ctx) {
  auto table = win::GetIpForwardTable2(win::AF_INET);
  if (!table.ok()) return Win32Error(table.error);
  if (table.value == nullptr) return MakeError("nil IPv4 route table");
  std::vector<IPv4RouteSnapshot> routes;
  routes.reserve(table.value->Table.size());
  for (const win::MIB_IPFORWARD_ROW2& row : table.value->Table) {
    // Looked at on each row: a context that ends midway returns its error and the rows gathered so
    // far are dropped.
    if (Error err = ctx.Err()) return err;
    if (row.DestinationPrefix.Prefix.si_family != win::AF_INET) continue;
    IPv4RouteSnapshot r{.if_index = row.InterfaceIndex,
                        .destination = IPv4Text(row.DestinationPrefix.Prefix),
                        .prefix = row.DestinationPrefix.PrefixLength,
                        .next_hop = IPv4Text(row.NextHop),
                        .metric = row.Metric,
                        .protocol = std::to_string(static_cast<unsigned>(row.Protocol))};
    r.is_default = r.prefix == 0 && r.destination == "0.0.0.0";
    routes.push_back(std::move(r));
  }
  return routes;
}

RouteSnapshotCapture CaptureRouteSnapshot(const Context& ctx, Manager* manager) {
  RouteSnapshotCapture out;
  RouteSnapshot& s = out.snapshot;
  s.schema = std::string(kRouteSnapshotSchema);
  std::vector<Error> failures;
  if (manager == nullptr) {
    failures.push_back(MakeError("adapter manager unavailable"));
  } else if (auto adapters = manager->ListAdapters(); !adapters.ok()) {
    failures.push_back(Wrap(adapters.error(), "list adapters"));
  } else {
    s.original_adapter_count = static_cast<int>(adapters->size());
    for (const Adapter& a : *adapters) {
      s.adapters.push_back({.friendly_name = SanitizeDiagnosticString(a.friendly_name, 128),
                            .guid = SanitizeDiagnosticString(a.guid, 64),
                            .index = a.index,
                            .up = a.up,
                            .description = SanitizeDiagnosticString(a.description, 160)});
    }
  }
  if (auto routes = ListIPv4RoutesPlatform(ctx); !routes.ok()) {
    failures.push_back(Wrap(routes.error(), "list IPv4 routes"));
  } else {
    s.routes = std::move(*routes);
    // Counted from s.routes because *routes has just been moved from.
    s.original_route_count = static_cast<int>(s.routes.size());
  }
  SortRouteSnapshot(s);
  out.error = Join(std::move(failures));
  return out;
}

}  // namespace vx::winnet
