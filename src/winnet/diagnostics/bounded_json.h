// Field maps bounded in bytes: a record's compact JSON text kept within a
// limit by dropping items from the end of its lists. The sizes are summed
// rather than serialised once per dropped item, so a list of thousands
// costs one pass.
#pragma once

#include <cstddef>
#include <nlohmann/json.hpp>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vx::winnet {

// Compact text; invalid UTF-8 (which sanitised fields never hold) becomes
// U+FFFD instead of throwing.
std::string CompactJson(const nlohmann::ordered_json& value);

// The compact size of each item of `array`.
std::vector<std::size_t> ItemBytes(const nlohmann::ordered_json& array);

// What a list of the first `count` items adds to a compact JSON object
// under `key` (nothing for none: an empty list is left out).
std::size_t ListBytes(std::string_view key, std::span<const std::size_t> item_bytes,
                      std::size_t count);

// The most leading items whose list adds at most `room` bytes.
std::size_t LeadingItemsWithin(std::string_view key, std::span<const std::size_t> item_bytes,
                               std::size_t room);

// `text` parsed back into a generic value: the map a caller sends.
nlohmann::json GenericMap(const std::string& text);

}  // namespace vx::winnet
