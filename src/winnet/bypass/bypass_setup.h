// The bypass router's setup between the hosted network and the TUN: the
// baseline read and journaled before any change, then forwarding on both,
// the TUN at metric 1, 192.168.137.1/24 the hotspot's only IPv4 address
// (waited for until usable), the on-link 192.168.137.0/24 route, each step
// verified after the adapters are proven still the journaled ones.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "base/context.h"
#include "base/result.h"

namespace vx::winnet {

// How often the setup looks again, and how long the address may take.
inline constexpr SteadyDuration kBypassPoll = std::chrono::milliseconds(250);
inline constexpr SteadyDuration kBypassAddressDeadline = std::chrono::seconds(12);
inline constexpr int kBypassRounds = 32;

// How long a teardown may take, whatever its caller's deadline.
inline constexpr SteadyDuration kBypassTeardownLimit = std::chrono::seconds(15);

struct BypassTimings {
  SteadyDuration poll = kBypassPoll;
  SteadyDuration address_deadline = kBypassAddressDeadline;
  SteadyDuration teardown_limit = kBypassTeardownLimit;
};

// What the journal records of the two adapters before the first change.
struct BypassBaseline {
  bool hotspot_forward = false;
  bool tun_forward = false;
  std::uint32_t tun_metric = 0;
  bool tun_automatic_metric = false;
  std::string hotspot_guid;
  std::string tun_guid;
};

// Up to 32 rounds, a poll apart, until both adapters are listed and up with
// readable IPv4 rows. Failures carry a BypassNativeError (READY_TIMEOUT,
// READY_IDENTITY, BASELINE_INVALID, INVALID_INDICES); the context's own
// error when it ends.
Result<BypassBaseline> ReadBypassBaselineNative(const Context& ctx, std::uint32_t hotspot_index,
                                                std::uint32_t tun_index,
                                                const BypassTimings& timings = {});
// The same as the enable sees it: "bypass:CODE" (fallback BASELINE_INVALID).
Result<BypassBaseline> ReadBypassBaseline(const Context& ctx, std::uint32_t hotspot_index,
                                          std::uint32_t tun_index,
                                          const BypassTimings& timings = {});

// Both adapters listed, up, and still the journaled pair with the hotspot
// a hosted-network adapter: "owned adapters do not match" otherwise.
Error AssertBypassMutationOwnershipNative(const Context& ctx, std::uint32_t hotspot_index,
                                          std::uint32_t tun_index, std::string_view hotspot_guid,
                                          std::string_view tun_guid);

// Whether a UDP socket can be bound to 192.168.137.1 (any port).
using GatewayBindableProbe = std::function<bool()>;
bool ProbeGatewayBindableNative();

// The changes themselves; a failure carries a BypassNativeError with its
// code and cause, or is a context's error.
Error SetupBypassRouterNative(const Context& ctx, std::uint32_t hotspot_index,
                              std::uint32_t tun_index, std::string_view hotspot_guid,
                              std::string_view tun_guid, const BypassTimings& timings = {},
                              const GatewayBindableProbe& bindable = ProbeGatewayBindableNative);

}  // namespace vx::winnet
