// The apartment of each thread of this process. COM and the Windows Runtime
// share it, as Windows keeps one apartment per thread whichever call
// joined it.
#pragma once

#include "win/com.h"

namespace vx::win::sim {

// S_OK the first time, S_FALSE when the thread is already in an apartment
// of that kind, RPC_E_CHANGED_MODE when it is in the other kind.
HRESULT JoinApartment(bool multithreaded);
// Undoes one successful join; false when the thread is in no apartment.
bool LeaveApartment();
// How many joins of the calling thread are not undone.
int ApartmentDepth();
bool InMultithreadedApartment();

}  // namespace vx::win::sim
