// What a runtime residue cleanup may undo, decided from the two journals
// alone: the runtime ownership journal and the bypass router journal.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/result.h"

namespace vx::winnet {

struct RuntimeCleanupPlan {
  bool probe_only = false;               // nothing owned: the conflict gate alone
  bool hotspot_starting_intent = false;  // a journal left at hotspot_starting
  bool restore_owned_sharing = false;
  bool disable_owned_bypass = false;
  bool stop_owned_hotspot = false;
  bool clear_journal = false;
  bool probe_after = false;
  bool orphan_bypass = false;  // a bypass journal with no ownership journal beside it
  friend bool operator==(const RuntimeCleanupPlan&, const RuntimeCleanupPlan&) = default;
};

struct RuntimeCleanupInputs {
  struct Runtime {
    std::string stage;
    bool use_ics = false;
    std::uint32_t hotspot_if_index = 0;
  };
  std::optional<Runtime> runtime;
  std::optional<std::uint32_t> bypass_hotspot_if_index;  // present with a bypass journal
};

// The full mode's plan; a plan error names the inconsistency.
Result<RuntimeCleanupPlan> PlanRuntimeCleanup(const RuntimeCleanupInputs& in);
// The same without the conflict gate, before or after.
Result<RuntimeCleanupPlan> PlanOwnedRuntimeRecovery(const RuntimeCleanupInputs& in);

}  // namespace vx::winnet
