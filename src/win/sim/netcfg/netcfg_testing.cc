/*
 * Lets tests arrange and inspect what the configuration objects see, by editing the machine's
 * state directly. Lock, component and unbindable changes load the netcfg state, alter it and store
 * it within one session. The bound flag is read and written in the network model instead, so it
 * bypasses the write lock and the count of applies. GUIDs are brought to one spelling before they
 * are stored or compared.
 */
#include "win/sim/netcfg/netcfg_testing.h"

#include "win/errors.h"
#include "win/sim/core/guid_text.h"
#include "win/sim/core/session.h"
#include "win/sim/core/state_file.h"
#include "win/sim/netcfg/netcfg_state.h"
#include "win/sim/network/network_state.h"

namespace vx::win::sim {
namespace {

// Runs change on the loaded state between load and store. If loading fails, change is not called
// and nothing is written.
template <class F>
DWORD ChangeNetCfg(F change) {
  Session s = OpenSession();
  if (s.error()) return s.error();
  NetCfgState state;
  if (DWORD err = StateFileStatus(LoadNetCfg(s.machine(), &state))) return err;
  change(state);
  return StateFileStatus(StoreNetCfg(s.machine(), state));
}

// Parsing and printing again gives GuidText's spelling, which the plain text comparisons elsewhere
// depend on. nullopt means the text is no GUID.
std::optional<std::string> Normal(std::string_view guid) {
  auto parsed = ParseGuid(guid);
  if (!parsed) return std::nullopt;
  return GuidText(*parsed);
}

}  // namespace

DWORD HoldNetCfgWriteLock(std::string_view holder) {
  return ChangeNetCfg([&](NetCfgState& state) {
    // Replaces whatever lock is recorded, even a live one. With pid 0 the lock does not count as
    // stale, so AcquireWriteLock waits it out.
    state.lock = {.held = true, .holder = std::string(holder), .pid = 0, .object = 0};
  });
}

DWORD ReleaseNetCfgWriteLock() {
  // Clears the lock whoever holds it, without the ownership check ReleaseWriteLock makes.
  return ChangeNetCfg([](NetCfgState& state) { state.lock = {}; });
}

// nullopt stands for a free lock as well as for a machine that cannot be read.
std::optional<std::string> NetCfgWriteLockHolder() {
  Session s = OpenSession();
  if (s.error()) return std::nullopt;
  NetCfgState state;
  if (StateFileStatus(LoadNetCfg(s.machine(), &state)) != 0 || !state.lock.held) {
    return std::nullopt;
  }
  return state.lock.holder;
}

DWORD SetIPv6Unbindable(std::string_view adapter_guid) {
  auto guid = Normal(adapter_guid);
  if (!guid) return ERROR_INVALID_PARAMETER;
  return ChangeNetCfg([&](NetCfgState& state) { state.unbindable.push_back(*guid); });
}

DWORD RemoveTcpip6Component() {
  return ChangeNetCfg([](NetCfgState& state) { state.tcpip6_installed = false; });
}

// Reads the stored flag, so a change still waiting for Apply does not show. nullopt covers a bad
// GUID, an unreadable machine and an unknown adapter.
std::optional<bool> IPv6BoundTo(std::string_view adapter_guid) {
  auto guid = Normal(adapter_guid);
  Session s = OpenSession();
  if (!guid || s.error()) return std::nullopt;
  NetworkState network;
  if (ReadNetwork(s.machine(), &network) != 0) return std::nullopt;
  for (const AdapterState& a : network.adapters) {
    if (GuidText(a.guid) == *guid) return a.ipv6.bound;
  }
  return std::nullopt;
}

// Takes effect at once, and NetCfgApplies does not count it.
DWORD SetIPv6BoundTo(std::string_view adapter_guid, bool bound) {
  auto guid = Normal(adapter_guid);
  if (!guid) return ERROR_INVALID_PARAMETER;
  Session s = OpenSession();
  if (s.error()) return s.error();
  NetworkState network;
  if (DWORD err = ReadNetwork(s.machine(), &network)) return err;
  for (AdapterState& a : network.adapters) {
    if (GuidText(a.guid) == *guid) {
      a.ipv6.bound = bound;
      return WriteNetwork(s.machine(), network);
    }
  }
  return ERROR_NOT_FOUND;
}

// -1 means the state could not be read, which keeps it apart from 0, no change applied.
int NetCfgApplies() {
  Session s = OpenSession();
  if (s.error()) return -1;
  NetCfgState state;
  if (StateFileStatus(LoadNetCfg(s.machine(), &state)) != 0) return -1;
  return state.applies;
}

}  // namespace vx::win::sim
