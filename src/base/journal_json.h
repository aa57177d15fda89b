// Reading and writing the journals' JSON: unknown keys are ignored
// (an older or newer program may add some), the known ones are read with
// their exact types, and times are RFC 3339 texts.
#pragma once

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string_view>

#include "base/error.h"
#include "base/json.h"
#include "base/result.h"

namespace vx {

// The object with only `known` of its keys, null values dropped (they
// count as absent); nothing for a value that is not an object.
std::optional<nlohmann::json> KeepKnownKeys(const nlohmann::json& object,
                                            std::initializer_list<std::string_view> known);

// Parses `text` as one JSON object and keeps only `known` of its keys, so
// a strict reader can then take the rest. Null values count as absent.
Result<nlohmann::json> ParseJournalObject(std::string_view text,
                                          std::initializer_list<std::string_view> known);

// Parses `text` and hands `read` a reader over its `known` keys; the first
// error, of the text, the reader or `read` itself, is the result.
template <class Read>
Error ReadJournalObject(std::string_view text, std::initializer_list<std::string_view> known,
                        Read&& read) {
  auto doc = ParseJournalObject(text, known);
  if (!doc.ok()) return doc.error();
  JsonObjectReader reader(*doc, known);
  Error err = read(reader);
  return reader.ok() ? err : reader.error();
}

using JournalTime = std::optional<std::chrono::system_clock::time_point>;

// An RFC 3339 text; nothing stored when the key is absent. The zero time
// older writers used ("0001-01-01T00:00:00Z") reads as no time at all.
void ReadJournalTime(JsonObjectReader& reader, std::string_view key, JournalTime* out);

// RFC 3339 with up to nine fraction digits; the zero time when unset.
std::string FormatJournalTime(const JournalTime& t);

}  // namespace vx
