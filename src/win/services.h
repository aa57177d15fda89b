// Service Control Manager: a connection to the local manager, a service
// opened by name, its status and its start. Names are UTF-8 and matched
// without regard to case, as Windows does. Every function returns the
// Windows error number (0 on success).
#pragma once

#include <string_view>
#include <utility>

#include "win/types.h"

namespace vx::win {

// Access rights.
inline constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
inline constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
inline constexpr DWORD SERVICE_START = 0x0010;

// Current states.
inline constexpr DWORD SERVICE_STOPPED = 1;
inline constexpr DWORD SERVICE_START_PENDING = 2;
inline constexpr DWORD SERVICE_STOP_PENDING = 3;
inline constexpr DWORD SERVICE_RUNNING = 4;
inline constexpr DWORD SERVICE_CONTINUE_PENDING = 5;
inline constexpr DWORD SERVICE_PAUSE_PENDING = 6;
inline constexpr DWORD SERVICE_PAUSED = 7;

inline constexpr DWORD SERVICE_WIN32_SHARE_PROCESS = 0x20;

enum SC_STATUS_TYPE : DWORD { SC_STATUS_PROCESS_INFO = 0 };

struct SERVICE_STATUS_PROCESS {
  DWORD dwServiceType = 0;
  DWORD dwCurrentState = 0;
  DWORD dwControlsAccepted = 0;
  DWORD dwWin32ExitCode = 0;
  DWORD dwServiceSpecificExitCode = 0;
  DWORD dwCheckPoint = 0;
  DWORD dwWaitHint = 0;
  DWORD dwProcessId = 0;
  DWORD dwServiceFlags = 0;
};

// The local manager: `machine_name` and `database_name` empty. A remote
// machine gives RPC_S_SERVER_UNAVAILABLE.
WinResult<HANDLE> OpenSCManagerW(std::string_view machine_name, std::string_view database_name,
                                 DWORD desired_access);
// ERROR_SERVICE_DOES_NOT_EXIST for a name the machine has no service of,
// ERROR_INVALID_HANDLE when `sc_manager` is not an open manager.
WinResult<HANDLE> OpenServiceW(HANDLE sc_manager, std::string_view service_name,
                               DWORD desired_access);
// ERROR_ACCESS_DENIED when the handle was opened without
// SERVICE_QUERY_STATUS.
DWORD QueryServiceStatusEx(HANDLE service, SC_STATUS_TYPE info_level,
                           SERVICE_STATUS_PROCESS* status);
// Asks the service to start, with no arguments: it turns start pending and
// runs (or stops again) in its own time. ERROR_SERVICE_ALREADY_RUNNING
// when it is not stopped, ERROR_ACCESS_DENIED without SERVICE_START.
DWORD StartServiceW(HANDLE service);
// For manager and service handles alike.
DWORD CloseServiceHandle(HANDLE handle);

// Owns one manager or service handle; closes it on every way out.
class UniqueServiceHandle {
 public:
  UniqueServiceHandle() = default;
  explicit UniqueServiceHandle(HANDLE h) : h_(h) {}
  UniqueServiceHandle(UniqueServiceHandle&& o) noexcept : h_(std::exchange(o.h_, nullptr)) {}
  UniqueServiceHandle& operator=(UniqueServiceHandle&& o) noexcept {
    if (this != &o) {
      reset();
      h_ = std::exchange(o.h_, nullptr);
    }
    return *this;
  }
  UniqueServiceHandle(const UniqueServiceHandle&) = delete;
  UniqueServiceHandle& operator=(const UniqueServiceHandle&) = delete;
  ~UniqueServiceHandle() { reset(); }

  HANDLE get() const noexcept { return h_; }
  DWORD Close() { return h_ ? CloseServiceHandle(std::exchange(h_, nullptr)) : 0; }
  void reset() { (void)Close(); }

 private:
  HANDLE h_ = nullptr;
};

}  // namespace vx::win
