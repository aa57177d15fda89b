/*
 * Puts the hotspot adapter's IPv6 binding back to the value the bypass journal recorded, then
 * reads it back to prove it. The journal is loaded first and decides whether anything is written
 * at all. Each step goes through a replaceable function, and the first failure ends the restore.
 */
#include "winnet/legacy/legacy_ipv6_restore.h"

#include "winnet/journals/bypass_journal.h"

namespace vx::winnet {
namespace {

// A journal that cannot be loaded is its load error, never "no journal".
Result<std::optional<BypassJournalIPv6>> LoadBypassJournalIPv6() {
  LoadedBypassJournal loaded = LoadBypassJournal();
  if (loaded.error) return loaded.error;
  // A missing journal is a successful load with no value, which lets the restore tell it from an
  // unreadable one.
  if (!loaded.journal) return std::optional<BypassJournalIPv6>();
  const BypassJournal& j = *loaded.journal;
  return std::optional(BypassJournalIPv6{.version = j.version,
                                         .hotspot_ipv6_managed = j.hotspot_ipv6_managed,
                                         .hotspot_guid = j.hotspot_guid,
                                         .hotspot_ipv6_old = j.hotspot_ipv6_old});
}

}  // namespace

LegacyIPv6RestoreSteps DefaultLegacyIPv6RestoreSteps() {
  // Only the loader needs naming; the other two steps keep their member defaults.
  return {.load_journal = LoadBypassJournalIPv6};
}

Error RestoreLegacyBypassIPv6Direct(const PhaseSetter& set_phase) {
  return RestoreLegacyBypassIPv6Direct(set_phase, DefaultLegacyIPv6RestoreSteps());
}

Error RestoreLegacyBypassIPv6Direct(const PhaseSetter& set_phase,
                                    const LegacyIPv6RestoreSteps& steps) {
  auto phase = [&](std::string_view name) {
    if (set_phase) set_phase(name);
  };
  auto journal = steps.load_journal();
  if (!journal.ok()) return journal.error();
  // The has_value test must come first, as the second operand dereferences the journal.
  if (!journal->has_value() ||
      !BypassJournalAsksIPv6Restore((*journal)->version, (*journal)->hotspot_ipv6_managed)) {
    return MakeError("journal does not require legacy IPv6 restore");
  }
  const BypassJournalIPv6& j = **journal;
  // The background context carries no caller's deadline or cancellation into the write and the
  // check.
  const Context background;
  phase("write");
  if (Error err = steps.set_binding(background, j.hotspot_guid, j.hotspot_ipv6_old)) return err;
  phase("verify");
  auto state = steps.read_binding(background, j.hotspot_guid);
  if (!state.ok()) return state.error();
  // A successful write is not enough: with a recorded value of false, a binding that is missing or
  // reads back as bound is a mismatch.
  if (!state->found || state->bound != j.hotspot_ipv6_old) {
    return MakeError("legacy IPv6 binding baseline mismatch");
  }
  return {};
}

}  // namespace vx::winnet
