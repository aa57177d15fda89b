// Calls a hold fault keeps waiting. Each held call leaves a marker file
// <machine>/held/<function>.<pid>.<n> (holding its argument) and waits,
// outside the machine lock, until the marker is gone: the test releases it
// by removing the markers, and removing the whole machine releases it too.
// Being files, holds reach every process of the machine and show in the
// folder of a test that hangs.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

#include "win/sim/core/machine.h"

namespace vx::win::sim {

// How long a held call waits at most: a test that forgets to release its
// calls fails instead of hanging.
inline constexpr std::chrono::seconds kHoldLimit{60};

// Leaves the marker for one held call of `function`; the caller holds the
// session. "" (and no marker) when the marker cannot be written: the call
// then goes on unheld.
std::string MarkHeldCall(const Machine& m, std::string_view function, std::string_view argument);
// Waits, without any lock, until `marker` is gone or kHoldLimit has passed.
void WaitUntilReleased(const std::string& marker);

// How many calls of `function` are held now; the caller holds the session.
int CountHeldCalls(const Machine& m, std::string_view function);
// Releases the held calls of `function` (of every function when empty);
// the caller holds the session. "" or what went wrong.
std::string ReleaseHeldCalls(const Machine& m, std::string_view function);

}  // namespace vx::win::sim
