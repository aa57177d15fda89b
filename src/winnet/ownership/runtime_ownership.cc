/*
 * Moves the ownership journal through its stages, so that a later cleanup can tell how far an
 * attempt got. The Mark functions check their arguments and hand an Apply transition to Update,
 * which works on the journal loaded from disk rather than on state in memory. Each transition
 * accepts a single predecessor stage, so steps can be neither skipped nor repeated.
 * RequireRuntimeHotspotOwnership only reads the journal.
 */
#include "winnet/ownership/runtime_ownership.h"

#include <chrono>

#include "base/strcat.h"
#include "winnet/bypass/bypass_codes.h"
#include "winnet/bypass/bypass_error.h"
#include "winnet/network_guid.h"

namespace vx::winnet {
namespace {

Error Refused(std::string_view stage, const RuntimeOwnershipJournal& j) {
  return MakeError(StrCat("invalid ", stage, " transition from ", j.stage));
}

// Load, transition, validate, replace; a refused transition leaves the file
// as it was.
template <class Transition>
Error Update(Transition transition) {
  LoadedRuntimeOwnershipJournal loaded = LoadRuntimeOwnershipJournal();
  if (loaded.error) return loaded.error;
  if (!loaded.journal) return MakeError("runtime ownership journal 缺失");
  // The transition edits this copy, so an error from it returns before Replace and no half-made
  // change reaches the file.
  RuntimeOwnershipJournal j = *loaded.journal;
  if (Error err = transition(j)) return err;
  return RuntimeOwnershipJournalFile().Replace(j);
}

}  // namespace

Error PrepareRuntimeOwnership(const Context& ctx, std::string_view ssid, bool use_ics,
                              const ConflictGate& gate) {
  if (!ValidRuntimeSSID(ssid)) return MakeError("runtime ownership: invalid SSID");
  LoadedRuntimeOwnershipJournal loaded = LoadRuntimeOwnershipJournal();
  if (loaded.error) return loaded.error;
  // An existing journal may be the only record of state still to be undone, so a new attempt must
  // not take its place.
  if (loaded.journal) return MakeError("runtime ownership journal 已存在，必须先恢复");
  if (gate) {
    if (Error err = gate(ctx)) return err;
  }
  // The gate may run for some time. A context that ended meanwhile must not leave a journal for an
  // attempt that will not start.
  if (ctx.Done()) return ctx.Err();
  return RuntimeOwnershipJournalFile().Create({.version = kRuntimeOwnershipVersion,
                                               .product = std::string(kRuntimeOwnershipProduct),
                                               .stage = std::string(kOwnershipPrepared),
                                               .ssid = std::string(ssid),
                                               .use_ics = use_ics,
                                               .created_at = std::chrono::system_clock::now()});
}

Error ApplyHotspotStarting(RuntimeOwnershipJournal& j) {
  if (j.stage != kOwnershipPrepared) return Refused(kOwnershipHotspotStarting, j);
  j.stage = kOwnershipHotspotStarting;
  return {};
}

// The index is stored unchecked here; MarkRuntimeHotspotOwned turns zero away before loading the
// journal.
Error ApplyHotspotOwned(RuntimeOwnershipJournal& j, std::uint32_t hotspot_if_index) {
  if (j.stage != kOwnershipHotspotStarting) return Refused(kOwnershipHotspotOwned, j);
  j.stage = kOwnershipHotspotOwned;
  j.hotspot_if_index = hotspot_if_index;
  return {};
}

Error ApplyICSStarting(RuntimeOwnershipJournal& j, std::string_view public_guid,
                       std::string_view private_guid) {
  // Sharing can start only in an attempt prepared with use_ics, and only after the hotspot's
  // interface is recorded, since cleanup needs that index to prove which hotspot it may stop.
  if (!j.use_ics || j.stage != kOwnershipHotspotOwned || j.hotspot_if_index == 0) {
    return Refused(kOwnershipIcsStarting, j);
  }
  j.stage = kOwnershipIcsStarting;
  j.public_guid = std::string(public_guid);
  j.private_guid = std::string(private_guid);
  return {};
}

Error ApplyICSOwned(RuntimeOwnershipJournal& j) {
  // The pair is checked again because it now comes from the loaded journal, not from the arguments
  // MarkRuntimeICSStarting checked.
  if (j.stage != kOwnershipIcsStarting || !ValidOwnershipGUIDs(j.public_guid, j.private_guid)) {
    return Refused(kOwnershipIcsOwned, j);
  }
  j.stage = kOwnershipIcsOwned;
  return {};
}

Error MarkRuntimeHotspotStarting() { return Update(ApplyHotspotStarting); }

Error MarkRuntimeHotspotOwned(std::uint32_t hotspot_if_index) {
  // Zero means that no interface is recorded, and the cleanup plan rejects hotspot_owned with it.
  if (hotspot_if_index == 0) return MakeError("runtime ownership: invalid hotspot ifIndex");
  return Update([&](RuntimeOwnershipJournal& j) { return ApplyHotspotOwned(j, hotspot_if_index); });
}

Error MarkRuntimeICSStarting(std::string_view public_guid, std::string_view private_guid) {
  if (!ValidOwnershipGUIDs(public_guid, private_guid)) {
    return MakeError("runtime ownership: invalid ICS GUIDs");
  }
  return Update(
      [&](RuntimeOwnershipJournal& j) { return ApplyICSStarting(j, public_guid, private_guid); });
}

Error MarkRuntimeICSOwned() { return Update(ApplyICSOwned); }

Error ClearRuntimeOwnership() { return RuntimeOwnershipJournalFile().Remove(); }

Error RequireRuntimeHotspotOwnership(std::uint32_t hotspot_if_index) {
  LoadedRuntimeOwnershipJournal loaded = LoadRuntimeOwnershipJournal();
  if (loaded.error || !loaded.journal) return BypassCodedError(kBypassOwnershipJournal);
  const RuntimeOwnershipJournal& j = *loaded.journal;
  // An attempt with sharing is refused even at the right stage. A journal for index 12 does not
  // cover a request for 14.
  if (j.stage != kOwnershipHotspotOwned || j.use_ics || j.hotspot_if_index != hotspot_if_index) {
    return BypassCodedError(kBypassOwnershipStage);
  }
  return {};
}

}  // namespace vx::winnet
