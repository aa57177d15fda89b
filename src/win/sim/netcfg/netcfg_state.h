// The network configuration objects' own state on the simulated machine,
// kept in <machine>/netcfg.json (absent: no lock held, every adapter
// bindable, TCP/IPv6 installed). Which protocols are bound lives in the
// network model itself (an adapter's IPv6 bound flag).
#pragma once

#include <string>
#include <vector>

#include "win/sim/core/machine.h"
#include "win/types.h"

namespace vx::win::sim {

struct NetCfgLockState {
  bool held = false;
  std::string holder;  // the client description given with the lock
  // The holding process; 0 for another program, which holds it until a
  // test releases it.
  DWORD pid = 0;
  std::uint64_t object = 0;  // which configuration object of that process
};

struct NetCfgState {
  NetCfgLockState lock;
  bool tcpip6_installed = true;
  std::vector<std::string> unbindable;  // adapter GUIDs (lower case) TCP/IPv6 cannot bind to
  int applies = 0;                      // Apply calls that changed something
};

inline constexpr std::string_view kNetCfgFile = "netcfg.json";
std::string LoadNetCfg(const Machine& m, NetCfgState* state);
std::string StoreNetCfg(const Machine& m, const NetCfgState& state);

}  // namespace vx::win::sim
