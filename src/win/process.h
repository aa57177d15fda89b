// Processes: the calling process itself, and child processes started from
// an executable with an argument vector (never a shell string), waited
// for, ended and asked for their exit codes.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "win/types.h"

namespace vx::win {

using HMODULE = HANDLE;
using WORD = std::uint16_t;

DWORD GetCurrentProcessId();
// The Terminal Services session a live process runs in; 0 or
// ERROR_INVALID_PARAMETER for no such process.
DWORD ProcessIdToSessionId(DWORD process, DWORD* session);

// The path of the running program's executable (`module` null: the only
// module asked for), good for CreateProcessW: its Windows path for a
// program in the machine's drives. On this machine a program that lives
// outside them (a test binary) is named by its host path.
// ERROR_INVALID_HANDLE for any other module.
WinResult<std::string> GetModuleFileNameW(HMODULE module);

// Creation flags.
inline constexpr DWORD CREATE_SUSPENDED = 0x00000004;
inline constexpr DWORD CREATE_NO_WINDOW = 0x08000000;

// STARTUPINFOW flags and the window state of a hidden start.
inline constexpr DWORD STARTF_USESHOWWINDOW = 0x00000001;
inline constexpr DWORD STARTF_USESTDHANDLES = 0x00000100;
inline constexpr WORD SW_HIDE = 0;

struct STARTUPINFOW {
  DWORD dwFlags = 0;
  WORD wShowWindow = 0;
  // With STARTF_USESTDHANDLES the child's standard handles: a pipe end
  // (pipes.h), or null for none. Without it the child shares the caller's.
  HANDLE hStdInput = nullptr;
  HANDLE hStdOutput = nullptr;
  HANDLE hStdError = nullptr;
};

struct PROCESS_INFORMATION {
  HANDLE hProcess = nullptr;
  HANDLE hThread = nullptr;
  DWORD dwProcessId = 0;
  DWORD dwThreadId = 0;
};

// Starts `application_name` with `arguments` (argv[1..]; the child's
// argv[0] is the application name), its environment inherited. Each
// argument arrives whole: a native build quotes them into the command line
// by the rules CommandLineToArgvW undoes; nothing is ever given to a shell.
// The caller closes both handles of the result. Only the standard handles
// of `startup` are handed to the child, no other handle.
//
// With CREATE_SUSPENDED the child runs nothing of its program until
// ResumeThread; that is the window in which it joins a job (jobs.h).
//
// ERROR_FILE_NOT_FOUND or ERROR_PATH_NOT_FOUND for a missing executable,
// ERROR_ACCESS_DENIED for one that cannot be run (a file of the machine
// runs when its access list lets the caller execute it),
// ERROR_BAD_EXE_FORMAT for a file that is no program, ERROR_INVALID_HANDLE for
// a standard handle that is neither a pipe end nor null,
// ERROR_INVALID_PARAMETER for a creation flag other than the two above.
WinResult<PROCESS_INFORMATION> CreateProcessW(std::string_view application_name,
                                              const std::vector<std::string>& arguments,
                                              DWORD creation_flags, const STARTUPINFOW& startup);

// Lets a suspended child run; the result is the suspend count before the
// call (1 for a suspended child, 0 for one that already runs).
WinResult<DWORD> ResumeThread(HANDLE thread);

// Process access rights (SYNCHRONIZE, to wait for it, is in files.h).
inline constexpr DWORD PROCESS_TERMINATE = 0x0001;
inline constexpr DWORD PROCESS_QUERY_LIMITED_INFORMATION = 0x1000;

// A handle to a running process of the machine, with the rights asked
// for; closed with CloseHandle. ERROR_INVALID_PARAMETER for an id no
// running process of the machine has (one that has ended, or a host
// process outside the machine, which is never touched).
WinResult<HANDLE> OpenProcess(DWORD desired_access, bool inherit_handle, DWORD process_id);

// Ends the process with `exit_code`. ERROR_ACCESS_DENIED for one that has
// already ended, or a handle without PROCESS_TERMINATE.
DWORD TerminateProcess(HANDLE process, UINT exit_code);

// STILL_ACTIVE while the process runs, then its exit code. A process
// opened with OpenProcess that this process did not start tells its exit
// code only when this process ended it; otherwise ERROR_INVALID_HANDLE
// once it has ended.
inline constexpr DWORD STILL_ACTIVE = 259;
WinResult<DWORD> GetExitCodeProcess(HANDLE process);

}  // namespace vx::win
