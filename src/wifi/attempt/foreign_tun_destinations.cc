/*
 * Builds the tagged list of addresses for the foreign TUN check. ForeignTunDestinations puts the
 * endpoints first, takes the host from ControlPlaneHost, resolves it unless it is an IP literal,
 * and appends two fixed addresses. A failure at the host or its lookup returns an error, not a
 * partial list.
 */
#include "wifi/attempt/foreign_tun_destinations.h"

#include "base/text.h"
#include "net/url_parts.h"

namespace vx::wifi {
namespace {

using winnet::ForeignTunDestinationKind;

Error NameResolutionError(std::string_view message) {
  return MakeError("name_resolution", std::string(message));
}

}  // namespace

std::string ControlPlaneHost(std::string_view base_url) {
  std::string url(TrimSpace(base_url));
  if (url.empty()) return {};
  if (url.find("://") == std::string::npos) url = "https://" + url;
  Result<net::UrlParts> parts = net::ParseUrlParts(url);
  if (!parts.ok()) return {};
  std::string host = ToLowerAscii(parts->host);
  if (!host.empty() && host.back() == '.') host.pop_back();
  return host;
}

Result<std::vector<winnet::ForeignTunDestination>> ForeignTunDestinations(
    const Context& ctx, const std::vector<IpAddress>& endpoints, std::string_view base_url,
    engine::ProxyEndpointResolver& resolver) {
  std::vector<winnet::ForeignTunDestination> out;
  for (const IpAddress& e : endpoints) {
    const IpAddress plain = e.Unmap();
    // Invalid endpoints are skipped without an error, and an empty endpoint list is accepted.
    if (plain.IsValid()) out.push_back({plain, ForeignTunDestinationKind::kEndpoint});
  }
  const std::string host = ControlPlaneHost(base_url);
  if (host.empty()) return NameResolutionError("control plane host unavailable");
  if (std::optional<IpAddress> literal = IpAddress::Parse(host)) {
    out.push_back({literal->Unmap(), ForeignTunDestinationKind::kControlPlane});
  } else {
    engine::LookupResult found = resolver.LookupNetIP(ctx, "ip", host);
    if (found.error) return found.error;
    // An empty answer without an error would otherwise leave the control plane out of the check
    // unnoticed.
    if (found.addresses.empty()) return NameResolutionError("control plane address unavailable");
    for (const IpAddress& a : found.addresses) {
      out.push_back({a.Unmap(), ForeignTunDestinationKind::kControlPlane});
    }
  }
  // Dereferenced without a check, so both constants must stay valid IP literals.
  out.push_back({*IpAddress::Parse(kForeignTunDnsAddress), ForeignTunDestinationKind::kDns});
  out.push_back({*IpAddress::Parse(kForeignTunNtpAddress), ForeignTunDestinationKind::kNtp});
  return out;
}

}  // namespace vx::wifi
