// Synchronisation objects: named mutexes, one namespace for the whole
// machine. Result shape: the handle together with the thread's last error
// afterwards, as CreateMutexW leaves them: a valid handle can come with
// ERROR_ALREADY_EXISTS, a failure is a null handle with its error.
#pragma once

#include <string_view>

#include "win/security.h"
#include "win/types.h"

namespace vx::win {

struct SECURITY_ATTRIBUTES {
  // Null: the default security.
  const SecurityDescriptor* lpSecurityDescriptor = nullptr;
  bool bInheritHandle = false;
};

struct HandleResult {
  HANDLE handle = nullptr;
  DWORD last_error = 0;
};

// A mutex named `name` (empty: unnamed), alive while a live process holds
// a handle to it; close the handle with CloseHandle. A name already alive
// gives a new handle to that mutex with ERROR_ALREADY_EXISTS, its security
// and ownership unchanged. "Local\" names the same object as the bare
// name (every process here runs in one session); "Global\" names its own.
// ERROR_INVALID_NAME for another backslash in the name.
HandleResult CreateMutexW(const SECURITY_ATTRIBUTES* attributes, bool initial_owner,
                          std::string_view name);

}  // namespace vx::win
