#include "win/handles.h"

#include "win/errors.h"
#include "win/sim/core/handle_table.h"
#include "win/sim/core/session.h"

namespace vx::win {

DWORD CloseHandle(HANDLE handle) {
  auto object = sim::FindHandle(handle);
  sim::Session call = sim::BeginCall("CloseHandle", sim::FaultArgumentOf(object));
  // The current-process pseudo handle (-1) closes as a no-op, as on Windows.
  bool closed = handle == INVALID_HANDLE_VALUE || sim::RemoveHandle(handle);
  // A failed close cannot be retried (the caller has let go of the handle),
  // so the handle goes whatever error the call reports, and what its close
  // does still happens.
  if (call.error()) {
    if (closed && object) {
      sim::Session again = sim::OpenSession();
      if (!again.error()) object->Closed();
    }
    return call.error();
  }
  if (closed && object) object->Closed();
  return closed ? 0 : ERROR_INVALID_HANDLE;
}

}  // namespace vx::win
