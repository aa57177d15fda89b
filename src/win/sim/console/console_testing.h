// The console's events for tests: sent to a process of the machine as a
// console closing, the user logging off or Windows shutting down would
// send them, through the socket the process listens on in
// <machine>/console once it has a handler. The time the machine gives a
// process's handlers before it ends the process is kept in
// <machine>/console.json (absent: 5 s).
//
// A process the console ended reads as killed by SIGINT to a host parent,
// and as STATUS_CONTROL_C_EXIT through the machine's own calls.
#pragma once

#include <signal.h>

#include <chrono>
#include <optional>

#include "win/types.h"

namespace vx::win::sim {

inline constexpr int kConsoleEndSignal = SIGINT;
inline constexpr std::chrono::milliseconds kDefaultConsoleEndLimit{5000};

struct ConsoleEventAnswer {
  // The process took the event (it has a handler and still runs).
  bool delivered = false;
  // Whether a handler took it; none when the process ended before the
  // handlers were done, or `wait` passed first.
  std::optional<bool> handled;
};

// Sends `ctrl_type` (CTRL_CLOSE_EVENT, ...) to process `pid` and waits up to
// `wait` for its handlers' answer.
ConsoleEventAnswer SendConsoleEvent(DWORD pid, DWORD ctrl_type, std::chrono::milliseconds wait);

// How long the handlers of a close, log-off or shutdown may run before the
// machine ends the process. False when the machine could not take it.
bool SetConsoleEndLimit(std::chrono::milliseconds limit);

}  // namespace vx::win::sim
