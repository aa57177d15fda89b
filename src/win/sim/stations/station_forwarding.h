// Whether the machine carries a station's flow, and where: a flow enters
// the machine by the station's link and is forwarded only the ways
// Windows would forward it, into a TUN session chosen by the best route.
// Anything else is dropped, with the reason, so that a binding or route
// the programs forgot fails a test instead of passing it by another road.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>

#include "win/guid.h"
#include "win/sim/com/sharing_state.h"
#include "win/sim/network/network_state.h"
#include "win/sim/stations/station_state.h"
#include "win/sim/winrt/tethering_state.h"

namespace vx::win::sim {

// What the decision reads of the machine, loaded and settled by the caller.
struct StationWorld {
  const NetworkState& net;
  const SharingState& sharing;
  const TetheringState& tethering;
  // The flow channel of the adapter's live TUN session, if it has one.
  std::function<std::optional<std::string>(const GUID& adapter)> tun_channel;
};

struct StationFlowDecision {
  // The adapter the station's link is, when it is there.
  const AdapterState* arrival = nullptr;
  // Carried: the TUN adapter the flow enters and its session's channel.
  const AdapterState* tun = nullptr;
  std::string channel;
  // Why the flow is dropped; empty when it is carried.
  std::string dropped;
};

// The adapter of the station's link, up or not; null when it is not there.
const AdapterState* StationArrival(const StationRecord& station, const StationWorld& world);

// Carried only when the station has an address whose gateway is an address
// of its up link, the best route to `destination` enters a live TUN
// session, and the machine forwards from the link to that TUN: IPv4
// forwarding on both, or sharing with the TUN public and the link
// private, or (a Mobile Hotspot station) the hotspot on the TUN's profile.
StationFlowDecision DecideStationFlow(const StationRecord& station,
                                      const std::array<std::uint8_t, 4>& destination,
                                      const StationWorld& world);

}  // namespace vx::win::sim
