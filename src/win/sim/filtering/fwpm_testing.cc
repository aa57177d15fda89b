/*
 * Adds providers and filters to the simulated machine's filtering file, where enumerations made
 * afterwards find them. The adders check the GUID texts they are given, then pass a change to
 * ChangeFiltering, which loads, edits and stores the state within one session. A bad GUID or a
 * failed load or store is printed to standard error and comes back as an empty key or id 0.
 */
#include "win/sim/filtering/fwpm_testing.h"

#include <algorithm>
#include <cstdio>

#include "win/sim/core/guid_text.h"
#include "win/sim/core/session.h"
#include "win/sim/filtering/fwpm_state.h"

namespace vx::win::sim {
namespace {

// Loads the filtering state, applies `change` and stores the result unless
// the change failed; what went wrong goes to standard error.
template <class F>
bool ChangeFiltering(F change) {
  // Held until the function returns, so no other session's change can fall between the load and
  // the store and be lost.
  Session s = OpenSession();
  if (s.error()) return false;
  FilteringState state;
  std::string err = LoadFiltering(s.machine(), &state);
  // `change` is not run after a failed load, and nothing is stored then, so an unreadable file is
  // not overwritten with a nearly empty one. A change that returns false must report its own
  // reason.
  if (err.empty() && !change(state)) return false;
  if (err.empty()) err = StoreFiltering(s.machine(), state);
  if (!err.empty()) std::fprintf(stderr, "vx sim: filtering rules: %s\n", err.c_str());
  return err.empty();
}

// nullopt means a malformed text only; an empty one succeeds with a new key.
std::optional<GUID> KeyOrFresh(const std::string& text) {
  if (text.empty()) return NewGuid();
  auto guid = ParseGuid(text);
  if (!guid) std::fprintf(stderr, "vx sim: not a GUID: %s\n", text.c_str());
  return guid;
}

}  // namespace

std::string AddWfpProvider(const WfpProviderSpec& spec, int copies) {
  std::optional<GUID> key = KeyOrFresh(spec.key);
  if (!key) return {};
  bool added = ChangeFiltering([&](FilteringState& state) {
    for (int i = 0; i < copies; ++i) {
      state.providers.push_back({.key = i == 0 ? *key : NewGuid(),
                                 .name = spec.name,
                                 .description = spec.description,
                                 .service_name = spec.service_name,
                                 .flags = spec.flags});
    }
    return true;
  });
  return added ? GuidText(*key) : std::string();
}

UINT64 AddWfpFilter(const WfpFilterSpec& spec, int copies) {
  // Only the form of the provider key is checked, so a filter may name a provider the file does
  // not hold.
  std::optional<GUID> provider;
  if (!spec.provider_key.empty()) {
    provider = ParseGuid(spec.provider_key);
    if (!provider) {
      std::fprintf(stderr, "vx sim: not a GUID: %s\n", spec.provider_key.c_str());
      return 0;
    }
  }
  UINT64 first = 0;
  bool added = ChangeFiltering([&](FilteringState& state) {
    // Ids go on from the highest in the file: with 3 and 7 present and two copies, the new filters
    // get 8 and 9, and 8 is returned. With no filters the first id is 1, which keeps 0 free to
    // mean failure.
    UINT64 id = 0;
    for (const WfpFilterState& f : state.filters) id = std::max(id, f.id);
    first = id + 1;
    for (int i = 0; i < copies; ++i) {
      state.filters.push_back({.id = ++id,
                               .key = NewGuid(),
                               .name = spec.name,
                               .description = spec.description,
                               .flags = spec.flags,
                               .provider_key = provider,
                               .layer_key = NewGuid(),
                               .sublayer_key = NewGuid(),
                               .condition_count = spec.condition_count,
                               .action_type = spec.action_type,
                               .action_key = {}});
    }
    return true;
  });
  return added ? first : 0;
}

}  // namespace vx::win::sim
