// The simulated machine's filtering engine: its providers and filters, kept
// in <machine>/filtering.json (absent: an engine with none). Texts are
// UTF-8 here and absent when the object has none.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "win/fwpm.h"
#include "win/sim/core/machine.h"

namespace vx::win::sim {

struct WfpProviderState {
  GUID key;
  std::optional<std::string> name;
  std::optional<std::string> description;
  std::optional<std::string> service_name;
  UINT32 flags = 0;
};

struct WfpFilterState {
  UINT64 id = 0;
  GUID key;
  std::optional<std::string> name;
  std::optional<std::string> description;
  UINT32 flags = 0;
  std::optional<GUID> provider_key;
  GUID layer_key;
  GUID sublayer_key;
  UINT32 condition_count = 0;
  UINT32 action_type = FWP_ACTION_PERMIT;
  GUID action_key;  // the filter type or callout key
};

struct FilteringState {
  std::vector<WfpProviderState> providers;  // in the order they were added
  std::vector<WfpFilterState> filters;
};

inline constexpr std::string_view kFilteringFile = "filtering.json";
// "" or what went wrong.
std::string LoadFiltering(const Machine& m, FilteringState* state);
std::string StoreFiltering(const Machine& m, const FilteringState& state);

}  // namespace vx::win::sim
