// The console's control events: Ctrl+C and Ctrl+Break typed at it, the
// console window closing, the user logging off and Windows shutting down.
// Result shape: the Windows error number (0 on success).
#pragma once

#include "win/types.h"

namespace vx::win {

inline constexpr DWORD CTRL_C_EVENT = 0;
inline constexpr DWORD CTRL_BREAK_EVENT = 1;
inline constexpr DWORD CTRL_CLOSE_EVENT = 2;
inline constexpr DWORD CTRL_LOGOFF_EVENT = 5;
inline constexpr DWORD CTRL_SHUTDOWN_EVENT = 6;

// The exit code of a process the console ended.
inline constexpr DWORD STATUS_CONTROL_C_EXIT = 0xC000013A;

// A handler answers true when it handled the event, so that no older
// handler sees it.
using PHANDLER_ROUTINE = bool (*)(DWORD ctrl_type);

// Adds `handler` to the process's handlers, or removes its newest
// registration. On an event the handlers run on a new thread, newest
// first, until one answers true. Ctrl+C and Ctrl+Break that no handler
// takes end the process with STATUS_CONTROL_C_EXIT; after a close, log-off
// or shutdown event the process ends with it once the handlers are done,
// or when the system's few seconds are up, whatever they answered.
// ERROR_INVALID_PARAMETER for a null handler (the form that ignores Ctrl+C
// is not offered) and for removing a handler that was never added.
DWORD SetConsoleCtrlHandler(PHANDLER_ROUTINE handler, bool add);

// The standard files. A process may start without them (a program of the
// desktop started by the shell), or with a console of its parent's that it
// attaches to and opens as "CONOUT$" (CreateFileW).
inline constexpr DWORD STD_INPUT_HANDLE = static_cast<DWORD>(-10);
inline constexpr DWORD STD_OUTPUT_HANDLE = static_cast<DWORD>(-11);
inline constexpr DWORD STD_ERROR_HANDLE = static_cast<DWORD>(-12);
inline constexpr DWORD ATTACH_PARENT_PROCESS = static_cast<DWORD>(-1);

// What a handle names, as GetFileType answers.
inline constexpr DWORD FILE_TYPE_UNKNOWN = 0;
inline constexpr DWORD FILE_TYPE_DISK = 1;
inline constexpr DWORD FILE_TYPE_CHAR = 2;
inline constexpr DWORD FILE_TYPE_PIPE = 3;

// The process's standard file: null when it has none.
WinResult<HANDLE> GetStdHandle(DWORD which);
// Replaces the process's standard file; what the program writes to it
// then goes to `handle`'s file. ERROR_INVALID_HANDLE for a handle that
// names no file.
DWORD SetStdHandle(DWORD which, HANDLE handle);
// The kind of file `handle` names; FILE_TYPE_UNKNOWN with the error when
// it cannot be asked.
WinResult<DWORD> GetFileType(HANDLE handle);
// Attaches the process to the console of process `pid`
// (ATTACH_PARENT_PROCESS: its parent's).
DWORD AttachConsole(DWORD pid);

}  // namespace vx::win
