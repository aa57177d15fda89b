/*
 * Reduces a JSON list to its allowed texts through one shared loop, KeepAllowed. The two list
 * functions differ only in the test they hand it: membership in a word set, or a full RE2 match.
 */
#include "telemetry/metadata/string_lists.h"

#include <re2/re2.h>

#include <algorithm>
#include <nlohmann/json.hpp>

namespace vx::telemetry {
namespace {

template <class Allowed>
std::optional<std::vector<std::string>> KeepAllowed(const nlohmann::json& value, size_t limit,
                                                    Allowed allowed) {
  if (!value.is_array()) return std::nullopt;
  std::vector<std::string> kept;
  for (const nlohmann::json& element : value) {
    // The limit counts kept texts, not visited elements, and is tested first, so a limit of 0 ends
    // in nullopt.
    if (kept.size() >= limit) break;
    if (!element.is_string()) continue;
    const std::string& text = element.get_ref<const std::string&>();
    // With limit 2 and every text allowed, ["a", 5, "a", "b", "c"] gives a and b: the 5 and the
    // second a use up no place, and c is not examined.
    if (!allowed(text) || std::find(kept.begin(), kept.end(), text) != kept.end()) continue;
    kept.push_back(text);
  }
  if (kept.empty()) return std::nullopt;
  return kept;
}

}  // namespace

bool ContainsWord(WordSet words, std::string_view word) {
  return std::find(words.begin(), words.end(), word) != words.end();
}

std::optional<std::vector<std::string>> NormalizeClosedStringList(const nlohmann::json& value,
                                                                  WordSet words, size_t limit) {
  return KeepAllowed(value, limit,
                     [&](const std::string& text) { return ContainsWord(words, text); });
}

std::optional<std::vector<std::string>> NormalizePatternStringList(const nlohmann::json& value,
                                                                   const re2::RE2& pattern,
                                                                   size_t limit) {
  return KeepAllowed(value, limit,
                     [&](const std::string& text) { return re2::RE2::FullMatch(text, pattern); });
}

}  // namespace vx::telemetry
