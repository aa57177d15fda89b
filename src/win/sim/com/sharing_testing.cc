/*
 * Lets a test set up and inspect the machine's sharing state directly, without going through the
 * COM objects. Each setter hands a small edit to ChangeSharing, which opens a session, loads the
 * state, applies the edit and stores the result. SharedConnections only reads, and turns stored
 * entries into the public type.
 */
#include "win/sim/com/sharing_testing.h"

#include "win/errors.h"
#include "win/sim/com/sharing_state.h"
#include "win/sim/core/guid_text.h"
#include "win/sim/core/session.h"
#include "win/sim/core/state_file.h"

namespace vx::win::sim {
namespace {

// Runs `change` on the loaded state between load and store. A session or load error returns before
// `change` runs, so nothing is written over a file that couldn't be read.
template <class F>
DWORD ChangeSharing(F change) {
  Session s = OpenSession();
  if (s.error()) return s.error();
  SharingState state;
  if (DWORD err = StateFileStatus(LoadSharing(s.machine(), &state))) return err;
  change(state);
  return StateFileStatus(StoreSharing(s.machine(), state));
}

}  // namespace

DWORD ShareConnection(std::string_view guid, SHARINGCONNECTIONTYPE type) {
  auto parsed = ParseGuid(guid);
  if (!parsed) return ERROR_INVALID_PARAMETER;
  return ChangeSharing([&](SharingState& state) {
    // The text is rebuilt from the parsed GUID, so different spellings of one GUID lead to the
    // same entry.
    std::string text = GuidText(*parsed);
    if (SharedConnectionState* shared = state.Find(text)) {
      // A connection keeps a single entry: sharing it again as private after public changes the
      // type in place.
      shared->type = type;
    } else {
      state.shared.push_back({.guid = text, .type = type});
    }
  });
}

std::vector<SharedConnection> SharedConnections() {
  Session s = OpenSession();
  // Errors also give an empty list, so a caller can't tell them from a machine that shares
  // nothing.
  if (s.error()) return {};
  SharingState state;
  if (StateFileStatus(LoadSharing(s.machine(), &state)) != 0) return {};
  std::vector<SharedConnection> out;
  for (const SharedConnectionState& c : state.shared) {
    out.push_back({.guid = c.guid, .type = static_cast<SHARINGCONNECTIONTYPE>(c.type)});
  }
  return out;
}

DWORD SetSharingInstalled(bool installed) {
  return ChangeSharing([&](SharingState& state) { state.installed = installed; });
}

DWORD SetConnectionsAnswerProps(bool answer) {
  return ChangeSharing([&](SharingState& state) { state.elements_answer_props = answer; });
}

}  // namespace vx::win::sim
