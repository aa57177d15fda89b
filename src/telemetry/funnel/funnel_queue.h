// Rules over lists of queued funnel records: the upload checks every record
// must pass (when read back and before every upload), duplicate handling,
// removal of acknowledged records and the bound of the lists.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/error.h"
#include "telemetry/funnel/funnel_event.h"

namespace vx::telemetry {

// The send queue and the spool list each keep the newest this many.
inline constexpr size_t kMaxFunnelEvents = 1000;

// Refusal texts, in the order they are checked.
inline constexpr std::string_view kInvalidFunnelUploadIdentity = "invalid funnel upload identity";
inline constexpr std::string_view kInvalidFunnelEventIdentity = "invalid funnel event identity";
inline constexpr std::string_view kInvalidFunnelBuildIdentity = "invalid funnel build identity";
inline constexpr std::string_view kAppFunnelEventForbidsAttempt =
    "app funnel event forbids attempt";
inline constexpr std::string_view kFunnelEventRequiresAttempt = "funnel event requires attempt";
inline constexpr std::string_view kInvalidOptionalFunnelAttempt = "invalid optional funnel attempt";
inline constexpr std::string_view kFunnelEventRequiresDeviceHash =
    "funnel event requires device hash";
inline constexpr std::string_view kFunnelEventForbidsDeviceHash =
    "funnel event forbids device hash";
inline constexpr std::string_view kInvalidFunnelChargeJourney = "invalid funnel charge journey";

// Ok when the record may be uploaded: identity, identifiers, event class
// rules and the catalogue.
Error ValidateQueuedFunnelEvent(const QueuedFunnelEvent& record);

struct SanitizedFunnelEvents {
  FunnelQueue kept;
  size_t dropped = 0;
};

// Drops invalid records, and records whose event identifier was already
// kept with other content (the first wins); identical records are all kept.
SanitizedFunnelEvents SanitizeQueuedFunnelEvents(FunnelQueue records);

// Which of `records` SanitizeQueuedFunnelEvents keeps, given the canonical
// text of each (EncodeQueuedFunnelEvent, same order).
std::vector<bool> KeptFunnelEvents(const FunnelQueue& records,
                                   const std::vector<std::string>& texts);

// `spool` without one equal record (by canonical text) per acknowledged
// record; the order stays.
FunnelQueue SubtractFunnelEvents(FunnelQueue spool, const std::vector<QueuedFunnelEvent>& acked);

// Keeps the newest kMaxFunnelEvents.
void BoundFunnelEvents(FunnelQueue& records);

}  // namespace vx::telemetry
