/*
 * Reduces a journal's JSON to the keys its record knows, and converts journal times from and to
 * text. ParseJournalObject filters the parsed document through KeepKnownKeys, so later readers
 * meet neither unknown keys nor nulls. An unset time is written as kZeroTime and read back as
 * unset.
 */
#include "base/journal_json.h"

#include <algorithm>

#include "base/strcat.h"
#include "base/time_format.h"

namespace vx {
namespace {

constexpr std::string_view kZeroTime = "0001-01-01T00:00:00Z";

}  // namespace

std::optional<nlohmann::json> KeepKnownKeys(const nlohmann::json& object,
                                            std::initializer_list<std::string_view> known) {
  if (!object.is_object()) return std::nullopt;
  nlohmann::json kept = nlohmann::json::object();
  for (auto it = object.begin(); it != object.end(); ++it) {
    // A null counts as a missing key: with "a" and "b" known, {"a":1,"b":null,"c":2} keeps only
    // "a".
    if (it.value().is_null()) continue;
    if (std::find(known.begin(), known.end(), it.key()) != known.end()) {
      kept[it.key()] = it.value();
    }
  }
  return kept;
}

Result<nlohmann::json> ParseJournalObject(std::string_view text,
                                          std::initializer_list<std::string_view> known) {
  auto doc = ParseJson(text);
  if (!doc.ok()) return doc.error();
  auto kept = KeepKnownKeys(*doc, known);
  if (!kept) return MakeError(kJsonType, StrCat("json: want an object, got ", DescribeJson(*doc)));
  return std::move(*kept);
}

void ReadJournalTime(JsonObjectReader& reader, std::string_view key, JournalTime* out) {
  std::string text;
  // `*out` keeps its earlier value here, and also when parsing fails below.
  if (!reader.OptionalString(key, &text)) return;
  if (text == kZeroTime) {
    out->reset();
    return;
  }
  auto t = ParseRfc3339(text);
  if (!t.ok()) {
    reader.Fail(key, t.error().code(), t.error().text());
    return;
  }
  *out = *t;
}

std::string FormatJournalTime(const JournalTime& t) {
  return t ? FormatRfc3339Nano(*t) : std::string(kZeroTime);
}

}  // namespace vx
