// What a new machine holds, family by family: the one place that puts the
// families together, so that the core knows none of them.
#include <array>

#include "win/sim/core/machine.h"
#include "win/sim/files/default_layout.h"
#include "win/sim/network/network_state.h"
#include "win/sim/registry/registry_state.h"
#include "win/sim/security/dpapi_key.h"

namespace vx::win::sim {

std::span<const MachinePart> NewMachineParts() {
  static constexpr std::array<MachinePart, 4> kParts{{
      {kDpapiKeyFile, &WriteNewDpapiKey},
      {"fs", &WriteNewFileSystem},
      {kNetworkFile, [](const Machine& made) { return StoreNetwork(made, DefaultNetwork()); }},
      {kRegistryFile,
       [](const Machine& made) { return StoreRegistry(made, DefaultRegistry(made.traits)); }},
  }};
  return kParts;
}

}  // namespace vx::win::sim
