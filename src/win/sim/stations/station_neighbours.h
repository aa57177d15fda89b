// The stations as the machine sees them: each with an address whose link
// is up answers ARP there, and each is a peer of the hotspot it joined
// while that hotspot runs. Callers hold the machine session.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "win/sim/core/machine.h"
#include "win/sim/stations/station_state.h"
#include "win/types.h"

namespace vx::win::sim {

struct StationNeighbour {
  ULONG index = 0;  // the link's interface index
  std::array<std::uint8_t, 6> mac{};
  std::array<std::uint8_t, 4> address{};
};

// "" or what went wrong.
std::string LoadStationNeighbours(const Machine& m, std::vector<StationNeighbour>* out);

// The MACs of the stations that joined `link`, in the order they were
// added; the caller knows whether that hotspot runs.
std::string LoadStationMacs(const Machine& m, StationLink link,
                            std::vector<std::array<std::uint8_t, 6>>* out);

}  // namespace vx::win::sim
