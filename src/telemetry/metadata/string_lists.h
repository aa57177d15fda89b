// List rules of telemetry metadata: a JSON list reduced to the allowed
// texts it holds.
#pragma once

#include <cstddef>
#include <nlohmann/json_fwd.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace re2 {
class RE2;
}

namespace vx::telemetry {

using WordSet = std::span<const std::string_view>;

bool ContainsWord(WordSet words, std::string_view word);

// Walks the list in order, skipping elements that are not texts, and keeps
// each allowed text once, in order of first appearance, until `limit` are
// kept. Nothing when `value` is not a list or nothing was kept.
std::optional<std::vector<std::string>> NormalizeClosedStringList(const nlohmann::json& value,
                                                                  WordSet words, size_t limit);
// As above; allowed are the texts that `pattern` matches in full.
std::optional<std::vector<std::string>> NormalizePatternStringList(const nlohmann::json& value,
                                                                   const re2::RE2& pattern,
                                                                   size_t limit);

}  // namespace vx::telemetry
