/*
 * Turns the PC's address, its router's and the prefix length into a short list of device
 * addresses. The walk's start and step are mixed from the two addresses, and the pool follows it
 * round the prefix's hosts, skipping the PC and the router, until it has enough or has gone round
 * once. The occupied addresses are filtered out separately, after a probe. Arithmetic is on IPv4
 * addresses as 32-bit numbers in host order, so the family and prefix must be checked first.
 */
#include "wifi/gateway/candidate_pool.h"

#include <algorithm>
#include <bit>
#include <numeric>

#include "base/strcat.h"
#include "winnet/gateway/gateway_preflight.h"

namespace vx::wifi {
namespace {

// The prefix bounds protect the arithmetic below: /0 would shift a 32-bit value by 32, and /31
// would leave 0 hosts to divide by.
Error CheckFamilyAndPrefix(const IpAddress& local, const IpAddress& gateway, int prefix_length) {
  if (!local.Unmap().Is4() || !gateway.Unmap().Is4()) {
    return MakeError("gateway candidate pool requires IPv4");
  }
  if (prefix_length < 1 || prefix_length > 30) {
    return MakeError(StrCat("unsupported IPv4 prefix length /", prefix_length));
  }
  return {};
}

}  // namespace

// The error is created once and never deleted, so the reference stays valid until the process
// ends.
const Error& GatewayCandidatesExhausted() {
  static const Error* const e =
      new Error(MakeError("gateway_candidates_exhausted", "gateway candidate addresses exhausted"));
  return *e;
}

std::uint32_t Ipv4Uint32(const IpAddress& address) {
  const IpAddress v4 = address.Unmap();
  if (!v4.Is4()) return 0;
  const auto b = v4.As4();
  return (std::uint32_t{b[0]} << 24) | (std::uint32_t{b[1]} << 16) | (std::uint32_t{b[2]} << 8) |
         std::uint32_t{b[3]};
}

IpAddress Ipv4FromUint32(std::uint32_t v) {
  return IpAddress::V4({static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                        static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)});
}

// Offsets start at 1, so the step is taken on offset - 1 and the 1 added back. With 254 hosts and
// step 121, offset 194 goes to (193 + 121) % 254 + 1 = 61.
std::uint32_t GatewayHostWalk::Next(std::uint32_t offset) const {
  // 64 bits: offset - 1 + step may pass 2^32 for a /1.
  return static_cast<std::uint32_t>((std::uint64_t{offset} - 1 + step) % hosts) + 1;
}

Result<GatewayHostWalk> GatewayHostWalkFor(const IpAddress& local, const IpAddress& gateway,
                                           int prefix_length) {
  if (Error err = CheckFamilyAndPrefix(local, gateway, prefix_length)) return err;
  const std::uint32_t l = Ipv4Uint32(local);
  const std::uint32_t g = Ipv4Uint32(gateway);
  // For a /24 the mask is 255 and hosts is 254: the all-zero and all-one offsets are the network
  // and broadcast addresses and are never offered.
  const std::uint32_t host_mask = (std::uint32_t{1} << (32 - prefix_length)) - 1;
  const std::uint32_t base = l & ~host_mask;
  if ((g & ~host_mask) != base) return MakeError("default gateway is outside the local prefix");
  if (!winnet::GatewayPrivateIPv4PrefixSupported(local, prefix_length)) {
    return MakeError("IPv4 prefix is not entirely private");
  }
  GatewayHostWalk walk;
  walk.base = base;
  walk.hosts = host_mask - 1;
  walk.first = ((std::rotl(g, 13) ^ l) % walk.hosts) + 1;
  walk.step = (((l >> 8) ^ (g << 3)) % walk.hosts) + 1;
  // 120 shares the factor 2 with 254 and would reach only half the offsets, so it is raised to
  // 121. The search wraps to 1, which is coprime with any count, so it ends.
  while (std::gcd(walk.step, walk.hosts) != 1) {
    walk.step = walk.step + 1 > walk.hosts ? 1 : walk.step + 1;
  }
  return walk;
}

Result<std::vector<IpAddress>> GatewayCandidatePool(const IpAddress& local,
                                                    const IpAddress& gateway, int prefix_length,
                                                    int limit) {
  if (Error err = CheckFamilyAndPrefix(local, gateway, prefix_length)) return err;
  if (limit <= 0) return MakeError("candidate limit must be positive");
  auto walk = GatewayHostWalkFor(local, gateway, prefix_length);
  if (!walk.ok()) return walk.error();
  const std::uint32_t l = Ipv4Uint32(local);
  const std::uint32_t g = Ipv4Uint32(gateway);
  const auto wanted = static_cast<std::size_t>(std::min(limit, kGatewayCandidateMax));
  std::vector<IpAddress> out;
  std::uint32_t offset = walk->first;
  // Skipped addresses use up a round but not the limit. A /30 whose two hosts are the PC and the
  // router ends with an empty list.
  for (std::uint32_t round = 0; round < walk->hosts && out.size() < wanted; ++round) {
    const std::uint32_t address = walk->base + offset;
    if (address != l && address != g) out.push_back(Ipv4FromUint32(address));
    offset = walk->Next(offset);
  }
  if (out.empty()) return GatewayCandidatesExhausted();
  return out;
}

std::vector<IpAddress> RemoveOccupiedGatewayCandidates(const std::vector<IpAddress>& candidates,
                                                       const std::vector<std::string>& answered) {
  std::vector<IpAddress> taken;
  for (const std::string& text : answered) {
    if (auto a = IpAddress::Parse(text)) taken.push_back(a->Unmap());
  }
  std::vector<IpAddress> out;
  for (const IpAddress& c : candidates) {
    const IpAddress v4 = c.Unmap();
    if (std::find(taken.begin(), taken.end(), v4) == taken.end()) out.push_back(v4);
  }
  return out;
}

std::vector<std::string> Ipv4Texts(const std::vector<IpAddress>& addresses) {
  std::vector<std::string> out;
  out.reserve(addresses.size());
  for (const IpAddress& a : addresses) out.push_back(a.Unmap().ToString());
  return out;
}

}  // namespace vx::wifi
