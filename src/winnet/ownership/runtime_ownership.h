// The steps of the runtime ownership journal one legacy attempt takes:
// registered behind the conflict gate, then hotspot starting, owned, and
// (with sharing) sharing starting and owned; cleared once everything is
// undone. Each step writes the journal before the change it records.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "winnet/journals/runtime_ownership_journal.h"

namespace vx::winnet {

using ConflictGate = std::function<Error(const Context&)>;

// A valid SSID ("runtime ownership: invalid SSID"), no journal yet
// ("runtime ownership journal 已存在，必须先恢复", the gate not run), the
// gate passed, the context still live; then the journal at "prepared".
Error PrepareRuntimeOwnership(const Context& ctx, std::string_view ssid, bool use_ics,
                              const ConflictGate& gate);

Error MarkRuntimeHotspotStarting();
// A non-zero index ("runtime ownership: invalid hotspot ifIndex").
Error MarkRuntimeHotspotOwned(std::uint32_t hotspot_if_index);
// An owned pair ("runtime ownership: invalid ICS GUIDs"), recorded as given.
Error MarkRuntimeICSStarting(std::string_view public_guid, std::string_view private_guid);
Error MarkRuntimeICSOwned();

// Deletes the journal whatever it holds; one already gone is success.
Error ClearRuntimeOwnership();

// The transitions on a loaded record: each checks the record and changes
// only its own fields; a refusal reads "invalid <stage> transition from
// <found>".
Error ApplyHotspotStarting(RuntimeOwnershipJournal& j);
Error ApplyHotspotOwned(RuntimeOwnershipJournal& j, std::uint32_t hotspot_if_index);
Error ApplyICSStarting(RuntimeOwnershipJournal& j, std::string_view public_guid,
                       std::string_view private_guid);
Error ApplyICSOwned(RuntimeOwnershipJournal& j);

// What the bypass router checks before its first change: the journal at
// "hotspot_owned", without sharing, for this hosted interface. A journal
// missing or unreadable is "bypass:OWNERSHIP_JOURNAL", any other mismatch
// "bypass:OWNERSHIP_STAGE".
Error RequireRuntimeHotspotOwnership(std::uint32_t hotspot_if_index);

}  // namespace vx::winnet
