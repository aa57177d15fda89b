// The funnel records: one funnel event, and the queued record that wraps it
// with the identity of the program that made it (the unit of the send queue
// and of the funnel spool), with their JSON forms.
#pragma once

#include <cstdint>
#include <deque>
#include <nlohmann/json.hpp>
#include <string>

#include "base/result.h"
#include "telemetry/funnel/funnel_catalogue.h"

namespace vx::telemetry {

struct FunnelEvent {
  std::string event_id;    // 64 hex digits
  std::string event_name;  // a catalogue name
  int64_t event_at = 0;    // Unix milliseconds
  std::string app_session;
  std::string attempt_session;    // "" for none
  std::string device_hash;        // "" for none
  std::string charge_journey_id;  // "" for none
  std::string build_commit;       // "" for none
  FunnelAttributes attributes = FunnelAttributes::object();

  bool operator==(const FunnelEvent&) const = default;
};

struct QueuedFunnelEvent {
  std::string machine_id;
  std::string version;
  FunnelEvent event;

  bool operator==(const QueuedFunnelEvent&) const = default;
};

using FunnelQueue = std::deque<QueuedFunnelEvent>;

// The event's JSON object: keys event_id, event_name, event_at,
// app_session, attempt_session, device_hash, charge_journey_id,
// build_commit (those four left out when empty), attributes (always, keys
// sorted).
nlohmann::ordered_json FunnelEventJson(const FunnelEvent& event);

// The record's compact JSON text {"machine_id","version","event"}. With
// the attribute keys sorted this is also its canonical form: two records
// are the same record when these texts are equal.
std::string EncodeQueuedFunnelEvent(const QueuedFunnelEvent& record);

// A JSON array of the records' texts, in order: a funnel spool's content.
std::string EncodeFunnelSpool(const FunnelQueue& records);

// Reads one record strictly: an object of the three keys and an event of
// its nine, no other key, each of its exact type (null counts as absent);
// "attributes" must be an object when present.
Result<QueuedFunnelEvent> DecodeQueuedFunnelEvent(const nlohmann::json& value);

}  // namespace vx::telemetry
