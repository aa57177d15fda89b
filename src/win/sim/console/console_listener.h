// The process's console on this machine: one thread that takes the host's
// interrupt and terminate signals (as Ctrl+C and Ctrl+Break) and the
// events tests send to <machine>/console/<process id>, and hands each on.
// The signals are blocked in the thread that starts it, and so in every
// thread started after it, so that only this thread is ever interrupted.
#pragma once

#include <string>

#include "win/types.h"

namespace vx::win::sim {

inline constexpr std::string_view kConsoleFolder = "console";

// Told each event on the listener's thread: its type, and the connection
// that wants the handlers' answer (one byte, 1 for handled), or -1 for a
// signal. The sink owns the connection.
using ConsoleEventSink = void (*)(DWORD ctrl_type, int answer_fd);

// Starts the listener the first time (the signals taken from then on) and
// makes it listen in the console folder of `machine_dir` (none when it is
// empty), replacing the folder of another machine. "" or what went wrong.
std::string ListenForConsoleEvents(const std::string& machine_dir, ConsoleEventSink sink);
// The next ListenForConsoleEvents listens afresh, also in the same folder
// (the process starts afresh as far as the machine can tell).
void ForgetConsoleFolder();

}  // namespace vx::win::sim
