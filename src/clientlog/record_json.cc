/*
 * Turns a validated record into one JSON line; ordered_json keeps keys in the order they are first
 * assigned, so the order of the statements below is the order in the file.
 */
#include "clientlog/record_json.h"

#include <nlohmann/json.hpp>

#include "base/json.h"

namespace vx::clientlog {
namespace {

nlohmann::ordered_json AttrJson(const AttrValue& value) {
  if (const auto* b = std::get_if<bool>(&value)) return *b;
  if (const auto* i = std::get_if<int64_t>(&value)) return *i;
  if (const auto* u = std::get_if<uint64_t>(&value)) return *u;
  if (const auto* s = std::get_if<std::string>(&value)) return *s;
  return nullptr;  // refused by validation before anything is encoded
}

}  // namespace

std::string EncodeRecordLine(const Record& r) {
  nlohmann::ordered_json line = nlohmann::ordered_json::object();
  auto text_if_set = [&line](const char* key, const std::string& value) {
    if (!value.empty()) line[key] = value;
  };
  line["schema_version"] = r.schema_version;
  line["ts"] = r.ts;
  line["app_version"] = r.app_version;
  text_if_set("build_commit", r.build_commit);
  text_if_set("build_time", r.build_time);
  line["app_session"] = r.app_session;
  text_if_set("attempt_session", r.attempt_session);
  line["event_id"] = r.event_id;
  line["event"] = r.event;
  line["result"] = r.result;
  text_if_set("error_code", r.error_code);
  // A duration of 0 leaves no key, so a reader of the file cannot tell a measured zero from one
  // never set.
  if (r.duration_ms != 0) line["duration_ms"] = r.duration_ms;
  if (!r.attrs.empty()) {
    nlohmann::ordered_json attrs = nlohmann::ordered_json::object();
    // Attrs is a sorted map, so equal attributes give the same text whatever order the caller set
    // them in.
    for (const auto& [key, value] : r.attrs) attrs[key] = AttrJson(value);
    line["attrs"] = std::move(attrs);
  }
  std::string out = DumpJson(line);
  out.push_back('\n');
  return out;
}

}  // namespace vx::clientlog
