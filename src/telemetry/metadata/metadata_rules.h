// The rule kinds of telemetry metadata, applied to keys of a JSON object
// from a table: a value its rule refuses is removed, never corrected.
//
//   static const FieldRule kRules[] = {
//       Word("exec_state", kExecStates),
//       Integer("queued_ms", 0, 3600000),
//   };
//   ApplyFieldRules(map, kRules);
#pragma once

#include <cstddef>
#include <cstdint>
#include <nlohmann/json_fwd.hpp>
#include <span>
#include <string_view>

#include "telemetry/metadata/string_lists.h"

namespace re2 {
class RE2;
}

namespace vx::telemetry {

struct FieldRule {
  enum class Kind { kWord, kPattern, kInteger, kBoolean, kWordList, kPatternList };

  Kind kind;
  std::string_view key;
  WordSet words = {};
  const re2::RE2* pattern = nullptr;
  int64_t min = 0;
  int64_t max = 0;
  size_t limit = 0;
};

// A text equal, byte for byte, to one of `words`.
inline FieldRule Word(std::string_view key, WordSet words) {
  return {.kind = FieldRule::Kind::kWord, .key = key, .words = words};
}
// A text that `pattern` matches in full.
inline FieldRule Pattern(std::string_view key, const re2::RE2& pattern) {
  return {.kind = FieldRule::Kind::kPattern, .key = key, .pattern = &pattern};
}
// BoundedTelemetryInteger within [min, max], stored back as a 64-bit integer.
inline FieldRule Integer(std::string_view key, int64_t min, int64_t max) {
  return {.kind = FieldRule::Kind::kInteger, .key = key, .min = min, .max = max};
}
inline FieldRule Boolean(std::string_view key) {
  return {.kind = FieldRule::Kind::kBoolean, .key = key};
}
// NormalizeClosedStringList / NormalizePatternStringList, stored back as a
// list of texts.
inline FieldRule WordList(std::string_view key, WordSet words, size_t limit) {
  return {.kind = FieldRule::Kind::kWordList, .key = key, .words = words, .limit = limit};
}
inline FieldRule PatternList(std::string_view key, const re2::RE2& pattern, size_t limit) {
  return {.kind = FieldRule::Kind::kPatternList, .key = key, .pattern = &pattern, .limit = limit};
}

// Applies each rule to its key in `map` (an object) when the key is there;
// other keys stay.
void ApplyFieldRules(nlohmann::json& map, std::span<const FieldRule> rules);

// A new object holding only the ruled keys of `map` whose values their
// rules accept.
nlohmann::json PickFieldRules(const nlohmann::json& map, std::span<const FieldRule> rules);

// Whether `value` is a text that `pattern` matches in full.
bool MatchesText(const nlohmann::json& value, const re2::RE2& pattern);

}  // namespace vx::telemetry
