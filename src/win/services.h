// Service Control Manager: a connection to the local manager, a service
// opened by name, its status, its start and its stop. Names are UTF-8 and matched
// without regard to case, as Windows does. Every function returns the
// Windows error number (0 on success).
#pragma once

#include <string_view>
#include <utility>

#include "win/types.h"

namespace vx::win {

// Access rights.
inline constexpr DWORD SC_MANAGER_CONNECT = 0x0001;
inline constexpr DWORD SC_MANAGER_ALL_ACCESS = 0xF003F;
inline constexpr DWORD SERVICE_QUERY_STATUS = 0x0004;
inline constexpr DWORD SERVICE_START = 0x0010;
inline constexpr DWORD SERVICE_STOP = 0x0020;
inline constexpr DWORD SERVICE_ALL_ACCESS = 0xF01FF;

// Controls.
inline constexpr DWORD SERVICE_CONTROL_STOP = 1;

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

// What a control answers with.
struct SERVICE_STATUS {
  DWORD dwServiceType = 0;
  DWORD dwCurrentState = 0;
  DWORD dwControlsAccepted = 0;
  DWORD dwWin32ExitCode = 0;
  DWORD dwServiceSpecificExitCode = 0;
  DWORD dwCheckPoint = 0;
  DWORD dwWaitHint = 0;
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
// Sends `control` (SERVICE_CONTROL_STOP is the one modelled): the service
// turns stop pending and stops in its own time; `status` gets its state
// after the control. ERROR_SERVICE_NOT_ACTIVE when it is stopped,
// ERROR_SERVICE_CANNOT_ACCEPT_CTRL while it is start or stop pending,
// ERROR_INVALID_SERVICE_CONTROL for another control, ERROR_ACCESS_DENIED
// without SERVICE_STOP.
DWORD ControlService(HANDLE service, DWORD control, SERVICE_STATUS* status);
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
