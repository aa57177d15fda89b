// The session and window station a process runs in: every process of the
// machine runs in the session the machine declares (1 unless a test says
// 0, as for a service), on a station that is visible unless it says not.
#include <cstring>

#include "win/errors.h"
#include "win/process.h"
#include "win/sim/core/session.h"
#include "win/sim/core/state_file.h"
#include "win/sim/desktop/desktop_state.h"
#include "win/sim/sockets/process_liveness.h"
#include "win/winuser.h"

namespace vx::win {
namespace {

// The one station of the machine's interactive session.
HWINSTA const kStation = reinterpret_cast<HWINSTA>(std::uintptr_t{0x3c});

}  // namespace

DWORD ProcessIdToSessionId(DWORD process, DWORD* session) {
  sim::Session s = sim::BeginCall("ProcessIdToSessionId", std::to_string(process));
  if (s.error()) return s.error();
  if (session == nullptr || sim::ProcessStartTime(process) == 0) return ERROR_INVALID_PARAMETER;
  sim::DesktopState desktop;
  if (std::string err = sim::LoadDesktop(s.machine(), &desktop); !err.empty()) {
    return sim::StateFileStatus(err);
  }
  *session = desktop.session;
  return 0;
}

WinResult<HWINSTA> GetProcessWindowStation() {
  sim::Session s = sim::BeginCall("GetProcessWindowStation", "");
  if (s.error()) return {nullptr, s.error()};
  return {kStation, 0};
}

DWORD GetUserObjectInformationW(HWINSTA object, int index, std::span<std::byte> buffer,
                                DWORD* needed) {
  sim::Session s = sim::BeginCall("GetUserObjectInformationW", std::to_string(index));
  if (s.error()) return s.error();
  if (object != kStation) return ERROR_INVALID_HANDLE;
  if (index != UOI_FLAGS) return ERROR_INVALID_PARAMETER;
  if (needed) *needed = static_cast<DWORD>(kUserObjectFlagsSize);
  if (buffer.size() < kUserObjectFlagsSize) return ERROR_INSUFFICIENT_BUFFER;
  sim::DesktopState desktop;
  if (std::string err = sim::LoadDesktop(s.machine(), &desktop); !err.empty()) {
    return sim::StateFileStatus(err);
  }
  const DWORD flags[3] = {0, 0, desktop.station_visible ? WSF_VISIBLE : 0};
  std::memcpy(buffer.data(), flags, sizeof flags);
  return 0;
}

}  // namespace vx::win
