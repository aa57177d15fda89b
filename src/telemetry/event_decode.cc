// Reading events back from a spool file.
#include <limits>
#include <utility>

#include "base/json.h"
#include "base/strcat.h"
#include "telemetry/event_record.h"

namespace vx::telemetry {
namespace {

using nlohmann::json;

// Pairs a JSON key with the Event member it fills, so that ReadEvent can treat the text fields in
// one loop.
struct TextField {
  std::string_view key;
  std::string Event::*member;
};
// A text key without a row here is skipped as unknown when a spool is read back, so a text field
// added to EncodeEvent needs a row too. The keys ts, duration_ms and extra are handled by
// ReadEvent itself.
constexpr TextField kTextFields[] = {
    {"session", &Event::session},
    {"app_session", &Event::app_session},
    {"attempt_session", &Event::attempt_session},
    {"event_id", &Event::event_id},
    {"machine_id", &Event::machine_id},
    {"version", &Event::version},
    {"build_commit", &Event::build_commit},
    {"build_time", &Event::build_time},
    {"os", &Event::os},
    {"locale", &Event::locale},
    {"step", &Event::step},
    {"result", &Event::result},
    {"error_code", &Event::error_code},
    {"error_msg", &Event::error_msg},
};

Error FieldError(size_t index, std::string_view key, std::string_view want, const json& got) {
  return MakeError(kJsonType, StrCat("event [", index, "] field \"", key, "\": want ", want,
                                     ", got ", DescribeJson(got)));
}

// A JSON null leaves the field as it is; other kinds must be the field's own.
Error ReadText(size_t index, std::string_view key, json& value, std::string* out) {
  if (value.is_null()) return {};
  // Past this check the string is moved out of the parsed document, which is why `value` is not
  // const. DecodeEvents owns that document and reads each value once.
  if (!value.is_string()) return FieldError(index, key, "string", value);
  *out = std::move(value.get_ref<std::string&>());
  return {};
}

Error ReadInteger(size_t index, std::string_view key, const json& value, int64_t* out) {
  if (value.is_null()) return {};
  // Must come before the signed case, because is_number_integer() is true for unsigned values as
  // well. 9223372036854775808, one above the int64_t maximum, is refused here instead of turning
  // negative.
  if (value.is_number_unsigned()) {
    const uint64_t u = value.get<uint64_t>();
    if (u > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
      return FieldError(index, key, "64-bit integer", value);
    }
    *out = static_cast<int64_t>(u);
    return {};
  }
  // Floating values are refused, even a whole one such as 1.0.
  if (!value.is_number_integer()) return FieldError(index, key, "integer", value);
  *out = value.get<int64_t>();
  return {};
}

// Walks the keys the object has, not the ones an event could have, so an absent key leaves the
// member at its default.
Error ReadEvent(size_t index, json& object, Event* e) {
  for (auto& [key, value] : object.items()) {
    std::string* text = nullptr;
    if (key == "ts") {
      if (Error err = ReadInteger(index, key, value, &e->ts)) return err;
      continue;
    }
    if (key == "duration_ms") {
      if (Error err = ReadInteger(index, key, value, &e->duration_ms)) return err;
      continue;
    }
    if (key == "extra") {
      // Null keeps the default empty object, so `extra` is still an object afterwards.
      if (value.is_null()) continue;
      if (!value.is_object()) return FieldError(index, key, "object", value);
      e->extra = std::move(value);
      continue;
    }
    for (const TextField& field : kTextFields) {
      if (key == field.key) text = &(e->*field.member);
    }
    if (text == nullptr) continue;  // a key this build does not know
    if (Error err = ReadText(index, key, value, text)) return err;
  }
  return {};
}

}  // namespace

Result<std::vector<Event>> DecodeEvents(std::string_view text) {
  auto doc = ParseJson(text);
  if (!doc.ok()) return doc.error();
  std::vector<Event> events;
  if (doc->is_null()) return events;
  if (!doc->is_array()) {
    return MakeError(kJsonType, StrCat("want array of events, got ", DescribeJson(*doc)));
  }
  events.reserve(doc->size());
  for (size_t i = 0; i < doc->size(); ++i) {
    json& element = (*doc)[i];
    Event& e = events.emplace_back();
    // The slot was added before this test, so a null element keeps its place in the list as an
    // event of defaults.
    if (element.is_null()) continue;
    if (!element.is_object()) {
      return MakeError(kJsonType,
                       StrCat("event [", i, "]: want object, got ", DescribeJson(element)));
    }
    // One bad field fails the whole read: the caller gets the error and none of the events decoded
    // before it.
    if (Error err = ReadEvent(i, element, &e)) return err;
  }
  return events;
}

}  // namespace vx::telemetry
