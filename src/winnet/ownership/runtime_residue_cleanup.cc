// The residue cleanup on the manager: both journals loaded, the plan made,
// and the plan's steps bound to this machine's operations.
#include <vector>

#include "winnet/bypass/bypass_teardown.h"
#include "winnet/manager.h"
#include "winnet/ownership/residue_plan.h"
#include "winnet/ownership/runtime_ownership.h"
#include "winnet/ownership/runtime_residue.h"

namespace vx::winnet {
namespace {

// A missing journal leaves its optional empty, which the plan treats differently from a journal
// whose index is 0.
RuntimeCleanupInputs InputsOf(const LoadedRuntimeOwnershipJournal& runtime,
                              const LoadedBypassJournal& bypass) {
  RuntimeCleanupInputs in;
  if (runtime.journal) {
    in.runtime =
        RuntimeCleanupInputs::Runtime{.stage = runtime.journal->stage,
                                      .use_ics = runtime.journal->use_ics,
                                      .hotspot_if_index = runtime.journal->hotspot_if_index};
  }
  if (bypass.journal) in.bypass_hotspot_if_index = bypass.journal->hotspot_if_index;
  return in;
}

}  // namespace

Error WinManager::CleanupRuntimeResidue() {
  return CleanupRuntimeResidueContext(Context::Background());
}

Error WinManager::CleanupRuntimeResidueContext(const Context& ctx) {
  return CleanupRuntimeResidue(ctx, /*owned_only=*/false);
}

Error WinManager::RecoverOwnedRuntimeOnly() {
  return CleanupRuntimeResidue(Context::Background(), /*owned_only=*/true);
}

// The time limit is derived from ctx, so the teardown ends at the limit or when the caller's
// context does, whichever comes first.
Error WinManager::ReconcileOrphanBypass(const Context& ctx, const BypassJournal& journal) {
  auto [bounded, cancel] = WithTimeout(ctx, options_.bypass_timings.teardown_limit);
  return Wrap(DisableBypassRouterJournal(bounded, journal), "reconcile orphan bypass");
}

Result<HotspotStartingObservation> WinManager::InspectHotspotStartingReadOnly(const Context& ctx) {
  // The hosted state is read first, and the conflict probe is skipped when that fails, since no
  // verdict could be reached without it.
  auto hosted = ReadHostedStateReadOnly();
  if (!hosted.ok()) return hosted.error();
  RuntimeConflictProbeRun probe = CollectRuntimeConflictNativeWindows(ctx);
  if (probe.error) return Wrap(probe.error, "native runtime residue probe");
  const RuntimeConflictNativeObservation& o = probe.observation;
  return HotspotStartingObservation{.hosted = *hosted,
                                    .active_sharing = o.active_sharing,
                                    .udp67_owner_present = o.udp67_owner_present,
                                    .hosted_adapters = o.hosted_adapters,
                                    .gateway_addresses = o.gateway_addresses,
                                    .firewall_rules = o.firewall_rules};
}

// Loads both journals, asks for a plan and carries it out. Orphan bypass, probe only and
// hotspot_starting each end the run early; the remaining plans undo recorded state, then clear the
// journal, then probe if asked. With owned_only the conflict gate is not run, so foreign network
// state is no error.
Error WinManager::CleanupRuntimeResidue(const Context& ctx, bool owned_only) {
  LoadedRuntimeOwnershipJournal runtime = LoadRuntimeOwnershipJournal();
  LoadedBypassJournal bypass = LoadBypassJournal();
  // Either load error stops the run before planning, because an unreadable journal would otherwise
  // look like an absent one and lead to the wrong plan.
  if (runtime.error || bypass.error) return Join({runtime.error, bypass.error});

  RuntimeCleanupInputs in = InputsOf(runtime, bypass);
  auto plan = owned_only ? PlanOwnedRuntimeRecovery(in) : PlanRuntimeCleanup(in);
  if (!plan.ok()) return Wrap(plan.error(), "runtime ownership cleanup policy");

  // The plan sets this flag only when a bypass journal was loaded, so the dereference holds. Both
  // modes take this path.
  if (plan->orphan_bypass) return ReconcileOrphanBypass(ctx, *bypass.journal);
  if (plan->probe_only) return EnsureNoForeignRuntimeContext(ctx);
  if (plan->hotspot_starting_intent) {
    JournalClear clear = [] { return winnet::ClearRuntimeOwnership(); };
    // The owned-only check needs just the hosted state; the full one also wants the conflict
    // probe's evidence.
    if (owned_only) return RecoverOwnedStartingIntent(ReadHostedStateReadOnly, clear);
    return RecoverHotspotStartingIntent([&] { return InspectHotspotStartingReadOnly(ctx); }, clear);
  }

  // The owned-only plan for no journal at all is empty: nothing is ours.
  if (!runtime.journal) return {};
  const RuntimeOwnershipJournal& j = *runtime.journal;
  // Errors are gathered rather than returned at once, so a failure to restore sharing does not
  // keep the bypass or the hotspot from being undone.
  std::vector<Error> collected;
  if (plan->restore_owned_sharing) {
    collected.push_back(
        Wrap(DisableSharingExact(j.public_guid, j.private_guid), "按 ownership 恢复 ICS"));
  }
  // This flag too implies a loaded bypass journal, whose hotspot index the plan has matched
  // against the ownership journal.
  if (plan->disable_owned_bypass) {
    collected.push_back(
        Wrap(DisableBypassRouter(bypass.journal->hotspot_if_index, bypass.journal->tun_if_index),
             "按 ownership 恢复 bypass"));
  }
  if (plan->stop_owned_hotspot) {
    const std::uint32_t index = j.hotspot_if_index;
    // StopHotspot runs only after the proof finds the network active on the recorded interface; a
    // settled network counts as done.
    collected.push_back(
        Wrap(StopOwnedHotspotIdempotent([index] { return ProveOwnedHotspotForStop(index); },
                                        [this] { return StopHotspot(); }, ReadHostedStateReadOnly),
             "按 ownership 停止热点"));
  }
  // Returning here keeps the journal, so a later run can try again with the same recorded
  // interface and GUIDs. Clearing it first would lose that proof.
  if (Error failed = Join(std::move(collected))) return failed;
  if (plan->clear_journal) {
    if (Error err = winnet::ClearRuntimeOwnership()) return err;
  }
  // The full plan asks for this after a journal at prepared, which records no network change; the
  // gate then looks for state that is not the program's.
  if (plan->probe_after) return EnsureNoForeignRuntimeContext(ctx);
  return {};
}

}  // namespace vx::winnet
