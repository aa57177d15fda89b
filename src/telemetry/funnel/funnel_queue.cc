/*
 * Decides which queued records may stay. Validation looks at one record alone; Kept adds the
 * duplicate rule across a list, and both sanitising entry points go through it, differing only in
 * where the canonical texts come from. Subtraction and bounding then shrink lists without changing
 * the order of what remains.
 */
#include "telemetry/funnel/funnel_queue.h"

#include <string>
#include <string_view>
#include <unordered_map>

#include "telemetry/funnel/funnel_ids.h"

namespace vx::telemetry {
namespace {

Error Refuse(std::string_view text) { return MakeError("funnel_record", std::string(text)); }

// Which records sanitising keeps. `text_of(i)` is record i's canonical
// text; it is asked for only when an identifier comes again.
template <typename TextOf>
std::vector<bool> Kept(const FunnelQueue& records, TextOf text_of) {
  std::vector<bool> kept(records.size(), false);
  // The keys are views into the records' own event_id strings, so `records` must not be moved from
  // or changed while this map lives.
  std::unordered_map<std::string_view, size_t> first_by_id;
  for (size_t i = 0; i < records.size(); ++i) {
    // An invalid record is skipped before it claims its identifier, so it can't push out a later
    // valid one.
    if (ValidateQueuedFunnelEvent(records[i])) continue;
    // try_emplace keeps the first index, so later records are compared with the first holder.
    // Texts A, B, A under one identifier give true, false, true.
    auto [it, inserted] = first_by_id.try_emplace(records[i].event.event_id, i);
    kept[i] = inserted || text_of(it->second) == text_of(i);
  }
  return kept;
}

}  // namespace

Error ValidateQueuedFunnelEvent(const QueuedFunnelEvent& record) {
  const FunnelEvent& e = record.event;
  if (!IsFunnelMachineId(record.machine_id) || !IsFunnelVersion(record.version)) {
    return Refuse(kInvalidFunnelUploadIdentity);
  }
  if (!IsFunnelEventId(e.event_id) || FindFunnelRow(e.event_name) == nullptr ||
      !IsFunnelEventTime(e.event_at) || !IsFunnelSessionId(e.app_session) ||
      !e.attributes.is_object()) {
    return Refuse(kInvalidFunnelEventIdentity);
  }
  if (!IsFunnelBuildCommit(e.build_commit)) return Refuse(kInvalidFunnelBuildIdentity);

  const std::string& name = e.event_name;
  if (IsAppFunnelEvent(name)) {
    if (!e.attempt_session.empty()) return Refuse(kAppFunnelEventForbidsAttempt);
  } else if (IsAttemptBoundFunnelEvent(name)) {
    // An empty session fails here as well, while the last branch accepts one.
    if (!IsFunnelSessionId(e.attempt_session)) return Refuse(kFunnelEventRequiresAttempt);
  } else if (!e.attempt_session.empty() && !IsFunnelSessionId(e.attempt_session)) {
    return Refuse(kInvalidOptionalFunnelAttempt);
  }
  if (IsDeviceFunnelEvent(name)) {
    if (!IsFunnelSessionId(e.device_hash)) return Refuse(kFunnelEventRequiresDeviceHash);
  } else if (!e.device_hash.empty()) {
    return Refuse(kFunnelEventForbidsDeviceHash);
  }
  if (!e.charge_journey_id.empty() &&
      !(AllowsChargeJourney(name) && IsFunnelChargeJourneyId(e.charge_journey_id))) {
    return Refuse(kInvalidFunnelChargeJourney);
  }
  return ValidateFunnelAttributes(name, e.attributes);
}

std::vector<bool> KeptFunnelEvents(const FunnelQueue& records,
                                   const std::vector<std::string>& texts) {
  return Kept(records, [&texts](size_t i) -> const std::string& { return texts[i]; });
}

SanitizedFunnelEvents SanitizeQueuedFunnelEvents(FunnelQueue records) {
  // Texts are encoded on demand and cached by index. Kept holds two returned references at once;
  // unordered_map keeps references to elements valid when a later insertion rehashes.
  std::unordered_map<size_t, std::string> texts;
  const std::vector<bool> kept = Kept(records, [&](size_t i) -> const std::string& {
    auto it = texts.find(i);
    if (it == texts.end()) it = texts.emplace(i, EncodeQueuedFunnelEvent(records[i])).first;
    return it->second;
  });
  SanitizedFunnelEvents out;
  for (size_t i = 0; i < records.size(); ++i) {
    if (kept[i]) {
      out.kept.push_back(std::move(records[i]));
    } else {
      ++out.dropped;
    }
  }
  return out;
}

FunnelQueue SubtractFunnelEvents(FunnelQueue spool, const std::vector<QueuedFunnelEvent>& acked) {
  // Counts copies rather than noting presence: with one text acknowledged twice and three copies
  // in the spool, the first two go and the third stays.
  std::unordered_map<std::string, size_t> pending;
  for (const QueuedFunnelEvent& record : acked) ++pending[EncodeQueuedFunnelEvent(record)];
  FunnelQueue kept;
  for (QueuedFunnelEvent& record : spool) {
    auto it = pending.find(EncodeQueuedFunnelEvent(record));
    if (it != pending.end() && it->second > 0) {
      --it->second;
      continue;
    }
    kept.push_back(std::move(record));
  }
  return kept;
}

void BoundFunnelEvents(FunnelQueue& records) {
  while (records.size() > kMaxFunnelEvents) records.pop_front();
}

}  // namespace vx::telemetry
