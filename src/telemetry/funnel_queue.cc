/*
 * Validates, cleans, subtracts and bounds lists of funnel records. Sanitizing runs the validator
 * on each record and then settles conflicts between records sharing an event id. Both sanitizing
 * and subtracting compare records by their encoded text, so records are the same only when those
 * texts match. The surviving records keep their order, which matters because the bound removes
 * from the front.
 */
#include "telemetry/funnel_queue.h"

#include <string>
#include <unordered_map>

#include "telemetry/funnel_ids.h"

namespace vx::telemetry {
namespace {

Error Refuse(std::string_view text) { return MakeError("funnel_record", std::string(text)); }

}  // namespace

// An empty Error means valid. The first failed check decides which error is reported.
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
  // App events must have no attempt session and attempt-bound events need a valid one. The rest
  // may leave it empty, but a malformed one is still refused.
  if (IsAppFunnelEvent(name)) {
    if (!e.attempt_session.empty()) return Refuse(kAppFunnelEventForbidsAttempt);
  } else if (IsAttemptBoundFunnelEvent(name)) {
    if (!IsFunnelSessionId(e.attempt_session)) return Refuse(kFunnelEventRequiresAttempt);
  } else if (!e.attempt_session.empty() && !IsFunnelSessionId(e.attempt_session)) {
    return Refuse(kInvalidOptionalFunnelAttempt);
  }
  if (IsDeviceFunnelEvent(name)) {
    // The device hash is held to the same form as a session id.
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

SanitizedFunnelEvents SanitizeQueuedFunnelEvents(FunnelQueue records) {
  SanitizedFunnelEvents out;
  std::unordered_map<std::string, std::string> kept_text_by_id;
  for (QueuedFunnelEvent& record : records) {
    if (ValidateQueuedFunnelEvent(record)) {
      ++out.dropped;
      continue;
    }
    std::string text = EncodeQueuedFunnelEvent(record);
    // Only a conflict is dropped, not an exact copy: texts A, A, B under one id keep both A
    // records and drop B. The first valid record with an id wins.
    auto [it, inserted] = kept_text_by_id.try_emplace(record.event.event_id, text);
    if (!inserted && it->second != text) {
      ++out.dropped;
      continue;
    }
    out.kept.push_back(std::move(record));
  }
  return out;
}

FunnelQueue SubtractFunnelEvents(FunnelQueue spool, const std::vector<QueuedFunnelEvent>& acked) {
  std::unordered_map<std::string, size_t> pending;
  // Counts copies, so each acknowledged record removes one spool entry: a spool of X, X, Y with
  // one X acknowledged keeps X, Y.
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
