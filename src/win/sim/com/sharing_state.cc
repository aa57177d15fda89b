/*
 * Loads and stores the sharing settings as one JSON document per machine, and looks up a
 * connection in the loaded copy. A change takes three steps: LoadSharing fills a SharingState, the
 * caller edits it, and StoreSharing writes the full state back. The two functions must agree on
 * the key names and on the format number.
 */
#include "win/sim/com/sharing_state.h"

#include <nlohmann/json.hpp>

#include "win/sim/core/state_file.h"
#include "win/sim/core/text.h"

namespace vx::win::sim {
namespace {

using nlohmann::json;

// Given to LoadStateFile on reading and written as "format" on storing, so both sides move
// together when the layout changes.
constexpr int kFormat = 1;

}  // namespace

// The pointer points into `shared`, so adding or removing an entry may invalidate it. Null means
// the connection isn't shared.
SharedConnectionState* SharingState::Find(std::string_view guid) {
  for (SharedConnectionState& c : shared) {
    if (EqualsIgnoreCase(c.guid, guid)) return &c;
  }
  return nullptr;
}

std::string LoadSharing(const Machine& m, SharingState* state) {
  std::string error = LoadStateFile(
      MachineFile(m, kSharingFile), kFormat, state, [](const json& doc, SharingState& out) {
        // at() throws on a missing key and get() on a wrong type, so a document must hold each of
        // these keys; none falls back to the struct's default.
        out.installed = doc.at("installed").get<bool>();
        out.elements_answer_props = doc.at("elements_answer_props").get<bool>();
        for (const json& c : doc.at("shared")) {
          // Entries are appended without clearing the list first, so callers pass a fresh state.
          out.shared.push_back(
              {.guid = c.at("guid").get<std::string>(), .type = c.at("type").get<int>()});
        }
      });
  return error;
}

std::string StoreSharing(const Machine& m, const SharingState& state) {
  json shared = json::array();
  for (const SharedConnectionState& c : state.shared) {
    shared.push_back({{"guid", c.guid}, {"type", c.type}});
  }
  return WriteJsonFile(MachineFile(m, kSharingFile),
                       {{"format", kFormat},
                        {"installed", state.installed},
                        {"elements_answer_props", state.elements_answer_props},
                        {"shared", shared}});
}

}  // namespace vx::win::sim
