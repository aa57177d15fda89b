// Job objects: a set of processes ended together. A process joins while it
// is suspended (CREATE_SUSPENDED); the processes it starts afterwards are
// in the job too.
#pragma once

#include <cstdint>

#include "win/types.h"

namespace vx::win {

using SIZE_T = std::uint64_t;

inline constexpr DWORD JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE = 0x00002000;

enum JOBOBJECTINFOCLASS : DWORD {
  JobObjectExtendedLimitInformation = 9,
};

struct JOBOBJECT_BASIC_LIMIT_INFORMATION {
  std::int64_t PerProcessUserTimeLimit = 0;
  std::int64_t PerJobUserTimeLimit = 0;
  DWORD LimitFlags = 0;
  SIZE_T MinimumWorkingSetSize = 0;
  SIZE_T MaximumWorkingSetSize = 0;
  DWORD ActiveProcessLimit = 0;
  std::uint64_t Affinity = 0;
  DWORD PriorityClass = 0;
  DWORD SchedulingClass = 0;
};

struct IO_COUNTERS {
  std::uint64_t ReadOperationCount = 0;
  std::uint64_t WriteOperationCount = 0;
  std::uint64_t OtherOperationCount = 0;
  std::uint64_t ReadTransferCount = 0;
  std::uint64_t WriteTransferCount = 0;
  std::uint64_t OtherTransferCount = 0;
};

// The 144-byte extended limit record of x64 Windows.
struct JOBOBJECT_EXTENDED_LIMIT_INFORMATION {
  JOBOBJECT_BASIC_LIMIT_INFORMATION BasicLimitInformation;
  IO_COUNTERS IoInfo;
  SIZE_T ProcessMemoryLimit = 0;
  SIZE_T JobMemoryLimit = 0;
  SIZE_T PeakProcessMemoryUsed = 0;
  SIZE_T PeakJobMemoryUsed = 0;
};

// An unnamed job with default security. With
// JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE, closing its last handle ends every
// process in it; on this machine such a member also ends when the process
// that started it dies.
WinResult<HANDLE> CreateJobObjectW();

// ERROR_INVALID_PARAMETER for another information class; ERROR_NOT_SUPPORTED
// for a limit this machine does not enforce (any flag but kill on close).
DWORD SetInformationJobObject(HANDLE job, JOBOBJECTINFOCLASS info_class,
                              const JOBOBJECT_EXTENDED_LIMIT_INFORMATION& info);

// ERROR_ACCESS_DENIED for a process that has already ended, already
// belongs to a job, or (on this machine) no longer waits suspended.
DWORD AssignProcessToJobObject(HANDLE job, HANDLE process);

// Ends every process in the job with `exit_code`.
DWORD TerminateJobObject(HANDLE job, UINT exit_code);

}  // namespace vx::win
