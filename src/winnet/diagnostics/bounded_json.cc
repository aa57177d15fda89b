/*
 * Works out what a list adds to a compact JSON object, so that it can be cut to a byte limit from
 * sizes measured once. Both sums count commas and brackets alike and so agree on what fits. Keys
 * must need no JSON escaping, as their plain length is used.
 */
#include "winnet/diagnostics/bounded_json.h"

namespace vx::winnet {

std::string CompactJson(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

std::vector<std::size_t> ItemBytes(const nlohmann::ordered_json& array) {
  std::vector<std::size_t> sizes;
  sizes.reserve(array.size());
  for (const nlohmann::ordered_json& item : array) sizes.push_back(CompactJson(item).size());
  return sizes;
}

namespace {

// `,"key":[]`: the comma that separates it from a neighbouring member, the
// quoted key, the colon and the brackets.
std::size_t EmptyListBytes(std::string_view key) { return key.size() + 6; }

}  // namespace

std::size_t ListBytes(std::string_view key, std::span<const std::size_t> item_bytes,
                      std::size_t count) {
  if (count == 0) return 0;
  // Key "ids" with items of 2 and 3 bytes gives 3 + 6 + 1 + 5 = 15, the length of
  // `,"ids":[10,200]`.
  std::size_t bytes = EmptyListBytes(key) + (count - 1);
  for (std::size_t i = 0; i < count; ++i) bytes += item_bytes[i];
  return bytes;
}

std::size_t LeadingItemsWithin(std::string_view key, std::span<const std::size_t> item_bytes,
                               std::size_t room) {
  std::size_t bytes = EmptyListBytes(key);
  std::size_t count = 0;
  for (std::size_t size : item_bytes) {
    bytes += size + (count > 0 ? 1 : 0);
    // Stops at the first item that does not fit, even if a later one would, so the kept items stay
    // a prefix.
    if (bytes > room) break;
    ++count;
  }
  return count;
}

nlohmann::json GenericMap(const std::string& text) {
  // Malformed text gives a discarded value instead of an exception.
  return nlohmann::json::parse(text, nullptr, /*allow_exceptions=*/false);
}

}  // namespace vx::winnet
