/*
 * Applies tables of field rules to JSON objects. Accept judges a single value by its rule's kind
 * and yields what to store, or nothing. The two table functions differ in how they treat keys
 * without a rule: one edits the map in place and leaves them, the other builds a new object
 * without them.
 */
#include "telemetry/metadata/metadata_rules.h"

#include <re2/re2.h>

#include <nlohmann/json.hpp>
#include <optional>

#include "telemetry/metadata/bounded_integer.h"

namespace vx::telemetry {
namespace {

// The value the rule keeps (possibly rewritten), or nothing.
std::optional<nlohmann::json> Accept(const FieldRule& rule, const nlohmann::json& value) {
  using Kind = FieldRule::Kind;
  switch (rule.kind) {
    case Kind::kWord:
      if (value.is_string() && ContainsWord(rule.words, value.get_ref<const std::string&>())) {
        return value;
      }
      return std::nullopt;
    case Kind::kPattern:
      // The pattern is dereferenced unchecked, so rules of the pattern kinds must have it set.
      if (MatchesText(value, *rule.pattern)) return value;
      return std::nullopt;
    case Kind::kInteger:
      // The parsed integer is stored, not the input, so 5.0 comes back as 5.
      if (auto v = BoundedTelemetryInteger(value, rule.min, rule.max)) return nlohmann::json(*v);
      return std::nullopt;
    case Kind::kBoolean:
      if (value.is_boolean()) return value;
      return std::nullopt;
    case Kind::kWordList:
      if (auto list = NormalizeClosedStringList(value, rule.words, rule.limit)) {
        return nlohmann::json(*list);
      }
      return std::nullopt;
    case Kind::kPatternList:
      if (auto list = NormalizePatternStringList(value, *rule.pattern, rule.limit)) {
        return nlohmann::json(*list);
      }
      return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

bool MatchesText(const nlohmann::json& value, const re2::RE2& pattern) {
  // The type test must come first, because get_ref throws on a value that is not a string.
  return value.is_string() && re2::RE2::FullMatch(value.get_ref<const std::string&>(), pattern);
}

void ApplyFieldRules(nlohmann::json& map, std::span<const FieldRule> rules) {
  // Looping over the rules, not the map, lets a key be erased without disturbing the loop.
  for (const FieldRule& rule : rules) {
    auto it = map.find(rule.key);
    if (it == map.end()) continue;
    if (auto kept = Accept(rule, *it)) {
      *it = std::move(*kept);
    } else {
      map.erase(it);
    }
  }
}

nlohmann::json PickFieldRules(const nlohmann::json& map, std::span<const FieldRule> rules) {
  nlohmann::json out = nlohmann::json::object();
  for (const FieldRule& rule : rules) {
    auto it = map.find(rule.key);
    if (it == map.end()) continue;
    if (auto kept = Accept(rule, *it)) out[std::string(rule.key)] = std::move(*kept);
  }
  return out;
}

}  // namespace vx::telemetry
