/*
 * Keeps what tests declare per adapter in a JSON file and merges it with the adapter list to tell
 * which connections exist right now. Loading and storing handle only the declared entries. The
 * merge walks the adapters, not the entries, so an adapter without an entry gets the defaults of
 * NetListEntry, and an entry whose adapter is absent or down has no effect.
 */
#include "win/sim/netlist/netlist_state.h"

#include <nlohmann/json.hpp>

#include "win/sim/core/guid_text.h"
#include "win/sim/core/state_file.h"

namespace vx::win::sim {
namespace {

using nlohmann::json;

constexpr int kFormat = 1;

}  // namespace

std::string LoadNetList(const Machine& m, NetListState* state) {
  return LoadStateFile(MachineFile(m, kNetListFile), kFormat, state,
                       [](const json& doc, NetListState& out) {
                         // at() throws on a missing key and get() on a value of the wrong kind, so
                         // an incomplete entry does not quietly take the struct defaults.
                         for (const json& e : doc.at("networks")) {
                           out.entries.push_back({.adapter = e.at("adapter").get<std::string>(),
                                                  .category = e.at("category").get<int>(),
                                                  .connections = e.at("connections").get<int>()});
                         }
                       });
}

std::string StoreNetList(const Machine& m, const NetListState& state) {
  json networks = json::array();
  for (const NetListEntry& e : state.entries) {
    networks.push_back(
        {{"adapter", e.adapter}, {"category", e.category}, {"connections", e.connections}});
  }
  return WriteJsonFile(MachineFile(m, kNetListFile), {{"format", kFormat}, {"networks", networks}});
}

std::vector<NetworkConnectionFacts> NetworkConnectionsNow(const NetworkState& network,
                                                          const NetListState& state) {
  std::vector<NetworkConnectionFacts> out;
  for (const AdapterState& a : network.adapters) {
    if (a.if_type == IF_TYPE_SOFTWARE_LOOPBACK || a.oper_status != IfOperStatusUp) continue;
    NetListEntry entry{.adapter = GuidText(a.guid)};
    for (const NetListEntry& e : state.entries) {
      // The loop runs on after a match, so with duplicate entries the last one wins. The
      // comparison is exact text, so a stored key must have the form GuidText gives.
      if (e.adapter == entry.adapter) entry = e;
    }
    // A count of 2 yields two equal rows; zero or a negative count yields none.
    for (int i = 0; i < entry.connections; ++i) out.push_back({a.guid, entry.category});
  }
  return out;
}

}  // namespace vx::win::sim
