// The Network List Manager's view of the simulated machine, drawn from the
// one network model: every adapter that is up (the loopback interface
// aside) has one network connection, to a network of category public.
// Tests declare what differs per adapter in <machine>/netlist.json: the
// category, or how many connections it has (none, or several networks).
#pragma once

#include <string>
#include <vector>

#include "win/guid.h"
#include "win/netlistmgr.h"
#include "win/sim/core/machine.h"
#include "win/sim/network/network_state.h"

namespace vx::win::sim {

struct NetListEntry {
  std::string adapter;  // GUID, lower case, no braces
  int category = NLM_NETWORK_CATEGORY_PUBLIC;
  int connections = 1;
};

struct NetListState {
  std::vector<NetListEntry> entries;
};

inline constexpr std::string_view kNetListFile = "netlist.json";
std::string LoadNetList(const Machine& m, NetListState* state);
std::string StoreNetList(const Machine& m, const NetListState& state);

struct NetworkConnectionFacts {
  GUID adapter;
  int category = NLM_NETWORK_CATEGORY_PUBLIC;
};

// The connections in adapter-list order.
std::vector<NetworkConnectionFacts> NetworkConnectionsNow(const NetworkState& network,
                                                          const NetListState& state);

}  // namespace vx::win::sim
