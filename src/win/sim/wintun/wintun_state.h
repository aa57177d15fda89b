// Wintun adapters made through the driver's library, and their sessions.
// The adapters themselves live in the network model like any other (with
// their class entry, so SetupAPI lists them as devices); what Wintun adds
// is kept in <machine>/wintun.json. A session is open while its owner
// process holds the session's lock file, so a process that dies leaves its
// adapter behind, down, with its addresses and routes. Callers hold the
// machine session.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "win/guid.h"
#include "win/sim/core/machine.h"
#include "win/sim/network/network_state.h"

namespace vx::win::sim {

struct TunSessionRecord {
  std::string id;       // names its lock file
  std::string channel;  // the abstract local name its flows are sent to
};

struct TunAdapterRecord {
  GUID guid;
  std::string name;
  std::string tunnel_type;
  std::optional<TunSessionRecord> session;
};

struct WintunState {
  std::vector<TunAdapterRecord> adapters;
};

inline constexpr std::string_view kWintunFile = "wintun.json";
std::string LoadWintun(const Machine& m, WintunState* state);
std::string StoreWintun(const Machine& m, const WintunState& state);

TunAdapterRecord* FindTunRecord(WintunState& state, const GUID& guid);

// <machine>/wintun/<id>.lock, and whether its owner still holds it.
std::string SessionLockPath(const Machine& m, std::string_view id);
bool SessionLive(const Machine& m, const TunSessionRecord& session);

// Every adapter Wintun made is up exactly while a session of it is live:
// applied to each network state as it is loaded, since an owner can die
// between two calls. Records of adapters that are gone (removed as
// devices) are ignored.
void SettleTunAdapters(const Machine& m, NetworkState& net);

// The channel of the live session of the adapter, if it has one.
std::optional<std::string> LiveSessionChannel(const Machine& m, const GUID& adapter);

}  // namespace vx::win::sim
