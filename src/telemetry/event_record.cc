/*
 * Writes events as JSON text piece by piece, so that keys come out in the order of the calls in
 * EncodeEvent and not sorted, as nlohmann::json would write them. ObjectWriter builds one object
 * in a string and leaves the escaping of texts and the extra map to DumpJson. EncodeEventArray
 * joins the finished objects into one array.
 */
#include "telemetry/event_record.h"

#include "base/json.h"
#include "base/strcat.h"

namespace vx::telemetry {
namespace {

// Each call appends one member straight to the text, so call order is key order. Finish comes last
// and needs an rvalue, because it closes the object and moves the text out.
class ObjectWriter {
 public:
  ObjectWriter() { out_.push_back('{'); }

  void Text(std::string_view key, std::string_view value) {
    Key(key);
    out_.append(DumpJson(nlohmann::json(value)));
  }
  void TextIfSet(std::string_view key, std::string_view value) {
    if (!value.empty()) Text(key, value);
  }
  void Integer(std::string_view key, int64_t value) {
    Key(key);
    out_.append(StrCat(value));
  }
  void Value(std::string_view key, const nlohmann::json& value) {
    Key(key);
    out_.append(DumpJson(value));
  }

  std::string Finish() && {
    out_.push_back('}');
    return std::move(out_);
  }

 private:
  // Keys are this file's constants: plain ASCII, nothing to escape.
  void Key(std::string_view key) {
    // The text starts as a lone brace, so a size above 1 means another member came before.
    if (out_.size() > 1) out_.push_back(',');
    out_.push_back('"');
    out_.append(key);
    out_.append("\":");
  }

  std::string out_;
};

}  // namespace

std::string EncodeEvent(const Event& e) {
  ObjectWriter w;
  w.Integer("ts", e.ts);
  w.Text("session", e.session);
  w.TextIfSet("app_session", e.app_session);
  w.TextIfSet("attempt_session", e.attempt_session);
  w.TextIfSet("event_id", e.event_id);
  w.Text("machine_id", e.machine_id);
  w.Text("version", e.version);
  w.TextIfSet("build_commit", e.build_commit);
  w.TextIfSet("build_time", e.build_time);
  w.Text("os", e.os);
  w.TextIfSet("locale", e.locale);
  w.Text("step", e.step);
  w.Text("result", e.result);
  w.TextIfSet("error_code", e.error_code);
  w.TextIfSet("error_msg", e.error_msg);
  // Leaving out zero loses nothing: an absent key reads back as the member's default, 0.
  if (e.duration_ms != 0) w.Integer("duration_ms", e.duration_ms);
  if (e.extra.is_object() && !e.extra.empty()) w.Value("extra", e.extra);
  return std::move(w).Finish();
}

// Sized before it is filled: a spool of large events runs to tens of
// megabytes, and growing it step by step would copy it over and over.
std::string EncodeEventArray(const std::vector<Event>& events) {
  std::vector<std::string> parts;
  parts.reserve(events.size());
  // Two brackets plus a comma between neighbours: three events need 2 + 2 bytes besides their own
  // text. The empty case is split off because size() - 1 would wrap around.
  size_t total = 2 + (events.empty() ? 0 : events.size() - 1);
  for (const Event& e : events) total += parts.emplace_back(EncodeEvent(e)).size();
  std::string out;
  out.reserve(total);
  out.push_back('[');
  for (const std::string& part : parts) {
    if (out.size() > 1) out.push_back(',');
    out.append(part);
  }
  out.push_back(']');
  return out;
}

}  // namespace vx::telemetry
