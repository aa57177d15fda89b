/*
 * Defines how a shortcut is stored on the simulated machine: ShortcutFileBytes turns a record into
 * JSON text, and ReadShortcut turns a saved file back into a record. The path isn't part of the
 * document; the reader fills it in from its own argument. Both sides share the format tag and must
 * use the same keys.
 */
#include "win/sim/com/shell_testing.h"

#include <nlohmann/json.hpp>

#include "win/sim/core/session.h"
#include "win/sim/core/state_file.h"
#include "win/sim/core/testing.h"

namespace vx::win::sim {
namespace {

// Marks a file as one of these documents; ReadShortcut rejects any other value.
constexpr std::string_view kShortcutFormat = "vx-sim-shortcut-1";

}  // namespace

std::string ShortcutFileBytes(const ShortcutRecord& link) {
  nlohmann::json doc = {
      {"format", kShortcutFormat},       {"target", link.target},
      {"arguments", link.arguments},     {"icon", link.icon},
      {"description", link.description}, {"working_directory", link.working_directory}};
  // With the default handler, dump throws on invalid UTF-8. Here bad bytes become the replacement
  // character, so saving succeeds but such text reads back changed.
  return doc.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
}

std::optional<ShortcutRecord> ReadShortcut(std::string_view windows_path) {
  std::string bytes;
  // The file is read straight from the host, not through the machine's file calls.
  if (!ReadTextFile(HostPath(windows_path), &bytes)) return std::nullopt;
  try {
    auto doc = nlohmann::json::parse(bytes);
    if (doc.at("format") != kShortcutFormat) return std::nullopt;
    // `path` repeats the caller's spelling, which matters when comparing whole records with ==.
    return ShortcutRecord{.path = std::string(windows_path),
                          .target = doc.at("target").get<std::string>(),
                          .arguments = doc.at("arguments").get<std::string>(),
                          .icon = doc.at("icon").get<std::string>(),
                          .description = doc.at("description").get<std::string>(),
                          .working_directory = doc.at("working_directory").get<std::string>()};
  } catch (const nlohmann::json::exception&) {
    // Malformed JSON, a missing key and a value of the wrong type all end here, and look the same
    // to the caller as a missing file.
    return std::nullopt;
  }
}

}  // namespace vx::win::sim
