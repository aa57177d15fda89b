// What another VPN or TUN must not capture for an attempt to work: the
// proxy endpoints, the control plane's addresses, the DNS server and the
// time-probe address, in that order.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/ip_address.h"
#include "base/result.h"
#include "engine/options.h"
#include "winnet/tun/foreign_tun_types.h"

namespace vx::wifi {

// The DNS server and the time-probe address every attempt needs.
inline constexpr std::string_view kForeignTunDnsAddress = "8.8.8.8";
inline constexpr std::string_view kForeignTunNtpAddress = "216.239.35.0";

// The host name of the service base URL: trimmed; read as "https://" and
// the text when it has no "://"; without port, lower-cased, one trailing
// dot removed. "" when there is none or the URL does not parse.
std::string ControlPlaneHost(std::string_view base_url);

// Each valid endpoint (unmapped; duplicates kept) as "endpoint", every
// address of the control plane (an IP literal as it is, else resolved for
// both families, in the resolver's order) as "control_plane", then the DNS
// server and the time probe. No control-plane host, a failed resolution
// or an empty answer fails the list.
Result<std::vector<winnet::ForeignTunDestination>> ForeignTunDestinations(
    const Context& ctx, const std::vector<IpAddress>& endpoints, std::string_view base_url,
    engine::ProxyEndpointResolver& resolver);

}  // namespace vx::wifi
