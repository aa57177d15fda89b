// RoInitialize and RoUninitialize: the thread's one apartment, shared with
// COM.
#include "win/sim/com/apartment.h"

#include "win/sim/core/session.h"
#include "win/sim/winrt/runtime_object.h"
#include "win/winrt.h"

namespace vx::win {

HRESULT RoInitialize(RO_INIT_TYPE init_type) {
  {
    // The block ends this session before JoinApartment runs. An init_type that is neither value is
    // named RO_INIT_SINGLETHREADED here, since the range check comes after.
    sim::Session call = sim::BeginCall("RoInitialize", init_type == RO_INIT_MULTITHREADED
                                                           ? "RO_INIT_MULTITHREADED"
                                                           : "RO_INIT_SINGLETHREADED");
    // A faulted call returns its error unchanged as the HRESULT; other errors become E_FAIL.
    if (DWORD err = call.error()) return call.faulted() ? static_cast<HRESULT>(err) : E_FAIL;
  }
  if (init_type != RO_INIT_MULTITHREADED && init_type != RO_INIT_SINGLETHREADED) {
    return E_INVALIDARG;
  }
  return sim::JoinApartment(init_type == RO_INIT_MULTITHREADED);
}

void RoUninitialize() {
  // With no return value to carry it, an unmatched leave is recorded instead.
  if (!sim::LeaveApartment()) {
    sim::RecordRuntimeViolation("RoUninitialize on a thread that is in no apartment");
  }
}

}  // namespace vx::win
