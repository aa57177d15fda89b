#include "win/handles.h"

#include "win/errors.h"
#include "win/sim/handle_table.h"
#include "win/sim/session.h"

namespace vx::win {

DWORD CloseHandle(HANDLE handle) {
  auto object = sim::FindHandle(handle);
  sim::Session call = sim::BeginCall("CloseHandle", object ? object->FaultArgument() : "");
  if (call.error()) return call.error();
  // The current-process pseudo handle (-1) closes as a no-op, as on Windows.
  if (handle == INVALID_HANDLE_VALUE) return 0;
  return sim::RemoveHandle(handle) ? 0 : ERROR_INVALID_HANDLE;
}

}  // namespace vx::win
