// Which of the addresses gateway mode may give a device are taken on the
// local network: an ARP request for each, from the PC's own address, at
// most eight at a time. An address that answers is taken.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/ip_address.h"
#include "base/result.h"
#include "winnet/adapter.h"

namespace vx::winnet {

inline constexpr std::size_t kGatewayProbeMaxCandidates = 32;
inline constexpr std::size_t kGatewayProbeWorkers = 8;

// Whether `destination` answered an ARP request sent from `source` (both
// IPv4); an error for a failure other than no answer.
using GatewayArpSender =
    std::function<Result<bool>(const IpAddress& destination, const IpAddress& source)>;
Result<bool> SendGatewayARPNative(const IpAddress& destination, const IpAddress& source);

using GatewayAdapterLister = std::function<Result<std::vector<Adapter>>()>;

// The candidates that answered, dotted, in the order of the list (each
// address once). Every failure is a GatewayError
// "gateway_candidate_probe_failed" with the reason as its cause, except a
// context done before or by the end of the probes, which gives its own
// error.
Result<std::vector<std::string>> ProbeGatewayCandidates(const Context& ctx,
                                                        std::uint32_t physical_index,
                                                        std::string_view source,
                                                        const std::vector<std::string>& candidates,
                                                        const GatewayAdapterLister& list_adapters,
                                                        const GatewayArpSender& send_arp);

}  // namespace vx::winnet
