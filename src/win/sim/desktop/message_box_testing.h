// Message boxes for tests: the answers the next boxes get, and every box
// shown on the machine VX_SIM_MACHINE names.
//
// Faults (testing.h) match MessageBoxW by the box's text; a held call is a
// box left open until released (it is recorded, unanswered, meanwhile).
#pragma once

#include <vector>

#include "win/sim/desktop/message_box_state.h"

namespace vx::win::sim {

// Queues answers (IDYES, IDNO, ...) for the next boxes of any process, one
// per box in order. False (with the reason on standard error) when the
// machine could not take them.
bool ScriptMessageBoxAnswers(const std::vector<int>& answers);
// Every box shown so far, first first.
std::vector<MessageBoxRecord> ShownMessageBoxes();

}  // namespace vx::win::sim
