// The engine-event record: one step of the engine driver or the hotspot
// controller, stamped with the identity of its moment, and its JSON form.
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "telemetry/event.h"

namespace vx::telemetry {

// Bounds of one event and of the reporter's lists.
inline constexpr size_t kMaxErrorMsgCodePoints = 400;
inline constexpr size_t kMaxEventJsonBytes = 61440;
inline constexpr size_t kTruncatedErrorMsgCodePoints = 200;
inline constexpr size_t kMaxBufferedEvents = 500;
// A batch holds at most this many events, and a buffer this long nudges
// the upload worker.
inline constexpr size_t kMaxBatch = 50;

struct Event {
  int64_t ts = 0;  // Unix milliseconds
  std::string session;
  std::string app_session;
  std::string attempt_session;
  std::string event_id;
  std::string machine_id;
  std::string version;
  std::string build_commit;
  std::string build_time;
  std::string os;
  std::string locale;
  std::string step;
  std::string result;
  std::string error_code;
  std::string error_msg;
  int64_t duration_ms = 0;
  Extra extra = Extra::object();  // always an object, maybe empty
};

// The event's JSON object: keys in the record's order; app_session,
// attempt_session, event_id, build_commit, build_time, locale, error_code
// and error_msg left out when empty, duration_ms when zero, extra when it
// holds no key. Invalid UTF-8 is written as U+FFFD.
std::string EncodeEvent(const Event& event);

// A JSON array of events in that form, in order: what a spool file holds.
std::string EncodeEventArray(const std::vector<Event>& events);

// Reads a JSON array of events (a spool file's content): one whole JSON
// document; null reads as no events, a null element as an empty event;
// keys an event does not know are ignored; a known key of the wrong type
// (a fraction where an integer belongs included) is an error, as is
// anything after the array.
Result<std::vector<Event>> DecodeEvents(std::string_view text);

}  // namespace vx::telemetry
