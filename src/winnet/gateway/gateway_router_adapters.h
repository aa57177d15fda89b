// Which adapters the gateway router acts on: before it changes anything,
// the physical adapter of the preflight and the product's TUN, both up and
// proven; at teardown, the adapters its journal names, found again by
// GUID (their interface indexes may have changed since).
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "winnet/adapter.h"
#include "winnet/gateway/gateway_preflight.h"

namespace vx::winnet {

struct GatewayAdapters {
  Adapter physical;
  Adapter tun;
};

// The two adapters, or the stage that failed with a plain error.
struct GatewayAdapterCheck {
  GatewayAdapters adapters;
  std::string stage;  // "" on success
  Error error;
};
GatewayAdapterCheck GatewaySetupAdapters(const Result<std::vector<Adapter>>& listed,
                                         std::uint32_t tun_index,
                                         const GatewayPreflight& preflight);

// Named like the product's TUN, and exactly one present network device
// has its GUID and the TUN driver's identity. Device enumeration failures
// are errors.
Result<bool> GatewayOwnedTunAdapterIdentityMatches(const Adapter& adapter);

struct GatewayTeardownAdapter {
  Adapter adapter;       // valid when present
  bool present = false;  // the journal's adapter is there, under its GUID
  bool resolved = false;
  // No adapter holds the GUID and none other took the index: the adapter
  // was unplugged or removed.
  bool gone = false;
};
// The journal's adapter by index and GUID. A TUN that is gone is settled
// (resolved); a physical adapter that is gone is not.
GatewayTeardownAdapter ResolveGatewayTeardownAdapter(std::span<const Adapter> adapters,
                                                     std::uint32_t index, std::string_view guid,
                                                     bool tun);

}  // namespace vx::winnet
