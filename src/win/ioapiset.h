// I/O completion ports: a port a thread waits on for what other threads
// post to it and, with ProcessSocketNotifications (winsock.h), for the
// readiness of the sockets registered with it. Close a port with
// CloseHandle.
#pragma once

#include <cstdint>

#include "win/types.h"

namespace vx::win {

using ULONG_PTR = std::uintptr_t;

struct OVERLAPPED_ENTRY {
  ULONG_PTR lpCompletionKey = 0;
  void* lpOverlapped = nullptr;
  ULONG_PTR Internal = 0;
  DWORD dwNumberOfBytesTransferred = 0;
};

// A new port: `file` INVALID_HANDLE_VALUE and `existing` null, the only
// form carried (ERROR_INVALID_PARAMETER otherwise); `key` and `threads`
// are not used by a new port.
WinResult<HANDLE> CreateIoCompletionPort(HANDLE file, HANDLE existing, ULONG_PTR key,
                                         DWORD threads);

// Queues an entry with these fields on `port`, waking a wait on it.
// ERROR_INVALID_HANDLE when `port` is not an open port.
DWORD PostQueuedCompletionStatus(HANDLE port, DWORD bytes, ULONG_PTR key, void* overlapped);

}  // namespace vx::win
