/*
 * Lets a test add to the stored queue of answers and read back the recorded boxes, each in a
 * session of its own, with a failed load reported on standard error.
 */
#include "win/sim/desktop/message_box_testing.h"

#include <cstdio>

#include "win/sim/core/session.h"

namespace vx::win::sim {

bool ScriptMessageBoxAnswers(const std::vector<int>& answers) {
  Session s = OpenSession();
  if (s.error()) return false;
  MessageBoxState state;
  std::string err = LoadMessageBoxes(s.machine(), &state);
  if (err.empty()) {
    // Goes behind answers still waiting: with IDYES left over and IDNO added, the next box takes
    // IDYES.
    state.answers.insert(state.answers.end(), answers.begin(), answers.end());
    err = StoreMessageBoxes(s.machine(), state);
  }
  if (!err.empty()) std::fprintf(stderr, "vx sim: message boxes: %s\n", err.c_str());
  return err.empty();
}

std::vector<MessageBoxRecord> ShownMessageBoxes() {
  Session s = OpenSession();
  if (s.error()) return {};
  MessageBoxState state;
  std::string err = LoadMessageBoxes(s.machine(), &state);
  if (!err.empty()) std::fprintf(stderr, "vx sim: message boxes: %s\n", err.c_str());
  return state.shown;
}

}  // namespace vx::win::sim
