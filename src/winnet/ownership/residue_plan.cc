/*
 * Turns the recorded stage, sharing flag and interface indexes into cleanup flags, or into an
 * error when they contradict each other. It only decides; the caller carries out the steps. An
 * absent ownership journal is settled first, then agreement with the bypass journal, then one
 * branch for each known stage.
 */
#include "winnet/ownership/residue_plan.h"

#include "base/strcat.h"
#include "winnet/journals/runtime_ownership_journal.h"
#include "winnet/text_forms.h"

namespace vx::winnet {

Result<RuntimeCleanupPlan> PlanRuntimeCleanup(const RuntimeCleanupInputs& in) {
  const bool bypass = in.bypass_hotspot_if_index.has_value();
  if (!in.runtime) {
    if (bypass) return RuntimeCleanupPlan{.orphan_bypass = true};
    return RuntimeCleanupPlan{.probe_only = true};
  }
  const auto& r = *in.runtime;
  const std::uint32_t index = r.hotspot_if_index;
  // Past this block, bypass state implies hotspot_owned with the same non-zero index. A runtime
  // index of 12 beside a bypass index of 14 stops here with an error.
  if (bypass) {
    if (r.use_ics) return MakeError("ICS runtime cannot own bypass state");
    if (r.stage != kOwnershipHotspotOwned || index == 0 || index != *in.bypass_hotspot_if_index) {
      return MakeError("runtime/bypass ownership mismatch");
    }
  }
  if (r.stage == kOwnershipPrepared) {
    if (!bypass && index == 0)
      return RuntimeCleanupPlan{.clear_journal = true, .probe_after = true};
    return MakeError("prepared stage cannot own network state");
  }
  if (r.stage == kOwnershipIcsStarting || r.stage == kOwnershipIcsOwned) {
    if (r.use_ics && index != 0 && !bypass) {
      return RuntimeCleanupPlan{
          .restore_owned_sharing = true, .stop_owned_hotspot = true, .clear_journal = true};
    }
    return MakeError("ICS stage fields are inconsistent");
  }
  if (r.stage == kOwnershipHotspotOwned) {
    if (index == 0) return MakeError("hotspot_owned is missing interface ownership");
    // Sharing is not restored at this stage even when use_ics is set, because ics_starting is
    // recorded separately.
    return RuntimeCleanupPlan{
        .disable_owned_bypass = bypass, .stop_owned_hotspot = true, .clear_journal = true};
  }
  if (r.stage == kOwnershipHotspotStarting) {
    if (!bypass && index == 0) return RuntimeCleanupPlan{.hotspot_starting_intent = true};
    return MakeError("hotspot_starting fields are inconsistent");
  }
  return MakeError(StrCat("unknown runtime ownership stage ", QuoteText(r.stage)));
}

Result<RuntimeCleanupPlan> PlanOwnedRuntimeRecovery(const RuntimeCleanupInputs& in) {
  auto plan = PlanRuntimeCleanup(in);
  if (!plan.ok()) return plan;
  // With neither journal present this leaves every flag false, so the caller must accept an empty
  // plan as nothing to do.
  plan->probe_only = false;
  plan->probe_after = false;
  return plan;
}

}  // namespace vx::winnet
