// Tool Help snapshots: the machine's processes as they were at one moment.
// Functions return the Windows error number (0 on success).
#pragma once

#include <string>

#include "win/types.h"

namespace vx::win {

inline constexpr DWORD TH32CS_SNAPPROCESS = 0x00000002;

struct PROCESSENTRY32W {
  DWORD th32ProcessID = 0;
  DWORD th32ParentProcessID = 0;
  // The executable's file name, without its folder ("vx-helper-wifi.exe").
  std::string szExeFile;
};

// A snapshot of the running processes (`flags` TH32CS_SNAPPROCESS; the
// process id is ignored for it, as on Windows). Closed with CloseHandle.
// ERROR_INVALID_PARAMETER for other kinds of snapshot.
WinResult<HANDLE> CreateToolhelp32Snapshot(DWORD flags, DWORD process_id);

// The first and the following entries; ERROR_NO_MORE_FILES after the last,
// ERROR_INVALID_HANDLE for a handle that is no snapshot.
DWORD Process32FirstW(HANDLE snapshot, PROCESSENTRY32W* entry);
DWORD Process32NextW(HANDLE snapshot, PROCESSENTRY32W* entry);

}  // namespace vx::win
