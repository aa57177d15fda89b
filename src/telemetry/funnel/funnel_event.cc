/*
 * Turns funnel records into JSON text and back. The event object is nested in the record's text,
 * and the spool joins those record texts into one array. Decoding checks shape and types only; the
 * rules on values are applied elsewhere, so a decoded record isn't yet fit to upload. Sanitising
 * and subtraction compare the encoded texts, so encoding must stay deterministic.
 */
#include "telemetry/funnel/funnel_event.h"

#include "base/json.h"

namespace vx::telemetry {
namespace {

constexpr JsonReaderOptions kStrict{.null_is_absent = true};

void PutIfSet(nlohmann::ordered_json& out, const char* key, const std::string& value) {
  if (!value.empty()) out[key] = value;
}

}  // namespace

nlohmann::ordered_json FunnelEventJson(const FunnelEvent& event) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  // An ordered_json keeps insertion order, so the order of these assignments is the key order of
  // the text.
  out["event_id"] = event.event_id;
  out["event_name"] = event.event_name;
  out["event_at"] = event.event_at;
  out["app_session"] = event.app_session;
  PutIfSet(out, "attempt_session", event.attempt_session);
  PutIfSet(out, "device_hash", event.device_hash);
  PutIfSet(out, "charge_journey_id", event.charge_journey_id);
  PutIfSet(out, "build_commit", event.build_commit);
  // nlohmann::json keeps object keys sorted, which the canonical form needs.
  out["attributes"] = event.attributes.is_object() ? nlohmann::ordered_json(event.attributes)
                                                   : nlohmann::ordered_json::object();
  return out;
}

std::string EncodeQueuedFunnelEvent(const QueuedFunnelEvent& record) {
  nlohmann::ordered_json out = nlohmann::ordered_json::object();
  out["machine_id"] = record.machine_id;
  out["version"] = record.version;
  out["event"] = FunnelEventJson(record.event);
  return DumpJson(out);
}

std::string EncodeFunnelSpool(const FunnelQueue& records) {
  std::string out = "[";
  for (const QueuedFunnelEvent& record : records) {
    // A size of 1 means only the bracket is there, so the first record gets no comma and an empty
    // queue gives "[]".
    if (out.size() > 1) out.push_back(',');
    out.append(EncodeQueuedFunnelEvent(record));
  }
  out.push_back(']');
  return out;
}

Result<QueuedFunnelEvent> DecodeQueuedFunnelEvent(const nlohmann::json& value) {
  QueuedFunnelEvent record;
  JsonObjectReader top(value, {"machine_id", "version", "event"}, "", kStrict);
  top.OptionalString("machine_id", &record.machine_id);
  top.OptionalString("version", &record.version);
  const nlohmann::json* event = nullptr;
  top.OptionalObject("event", &event);
  if (!top.ok()) return top.error();
  // A missing or null event still decodes, with an empty event_id; ValidateQueuedFunnelEvent then
  // refuses it.
  if (event == nullptr) return record;

  FunnelEvent& e = record.event;
  // The field defaults to an empty object, which would hide a missing "attributes" key. Null stays
  // visible, and ValidateQueuedFunnelEvent refuses it as not an object.
  e.attributes = nullptr;  // absent until read
  JsonObjectReader r(*event,
                     {"event_id", "event_name", "event_at", "app_session", "attempt_session",
                      "device_hash", "charge_journey_id", "build_commit", "attributes"},
                     "event", kStrict);
  r.OptionalString("event_id", &e.event_id);
  r.OptionalString("event_name", &e.event_name);
  r.OptionalInt("event_at", &e.event_at);
  r.OptionalString("app_session", &e.app_session);
  r.OptionalString("attempt_session", &e.attempt_session);
  r.OptionalString("device_hash", &e.device_hash);
  r.OptionalString("charge_journey_id", &e.charge_journey_id);
  r.OptionalString("build_commit", &e.build_commit);
  const nlohmann::json* attributes = nullptr;
  if (r.OptionalObject("attributes", &attributes)) e.attributes = *attributes;
  if (!r.ok()) return r.error();
  return record;
}

}  // namespace vx::telemetry
