/*
 * Lets a test change one field of an adapter's entry. Both setters go through the same load,
 * change and store sequence and differ only in the callback, so setting the category keeps a
 * connection count set earlier, and the other way round.
 */
#include "win/sim/netlist/netlist_testing.h"

#include "win/errors.h"
#include "win/sim/core/guid_text.h"
#include "win/sim/core/session.h"
#include "win/sim/core/state_file.h"
#include "win/sim/netlist/netlist_state.h"

namespace vx::win::sim {
namespace {

template <class F>
DWORD ChangeEntry(std::string_view adapter_guid, F change) {
  auto guid = ParseGuid(adapter_guid);
  if (!guid) return ERROR_INVALID_PARAMETER;
  Session s = OpenSession();
  if (s.error()) return s.error();
  NetListState state;
  if (DWORD err = StateFileStatus(LoadNetList(s.machine(), &state))) return err;
  // Formatting the parsed GUID again gives the same key form that NetworkConnectionsNow compares
  // with, however the caller wrote it.
  std::string key = GuidText(*guid);
  NetListEntry* entry = nullptr;
  for (NetListEntry& e : state.entries) {
    // Takes the last duplicate, which is the one NetworkConnectionsNow honours.
    if (e.adapter == key) entry = &e;
  }
  // Growing the vector may move its elements, so the pointer is taken from emplace_back's result,
  // after the growth.
  if (entry == nullptr) entry = &state.entries.emplace_back(NetListEntry{.adapter = key});
  change(*entry);
  return StateFileStatus(StoreNetList(s.machine(), state));
}

}  // namespace

DWORD SetNetworkCategory(std::string_view adapter_guid, int category) {
  return ChangeEntry(adapter_guid, [&](NetListEntry& e) { e.category = category; });
}

DWORD SetNetworkConnectionCount(std::string_view adapter_guid, int count) {
  return ChangeEntry(adapter_guid, [&](NetListEntry& e) { e.connections = count; });
}

}  // namespace vx::win::sim
