// The console exit hook of the app and headless Wi-Fi modes: a console
// close, log-off or shutdown runs the mode's exit action once per process,
// on a task of its own, and the console waits for it at most a bounded
// time before it ends the process. Ctrl+C and Ctrl+Break pass on to the
// interrupt context (interrupt_context.h).
#pragma once

#include <chrono>
#include <functional>

#include "base/context.h"
#include "win/types.h"

namespace vx::cmd {

// How long the console's handler waits for the exit action.
inline constexpr SteadyDuration kExitActionLimit = std::chrono::seconds(4);

// Stores `action` as the process's exit action, then adds CtrlHandler to
// the console's handlers. Once per process.
void InstallExitHook(std::function<void()> action, SteadyDuration limit = kExitActionLimit);

// The console's handler: close, log-off and shutdown run RunExitDown and
// are handled; every other event is left to the next handler.
bool CtrlHandler(win::DWORD ctrl_type);

// The first call starts the stored action (if any) on a task of its own and
// waits until it has finished or the limit has passed (the action may go on
// running); every later call returns at once, also while the first waits.
void RunExitDown();

}  // namespace vx::cmd
