/*
 * Keeps a join count and an apartment kind per thread; thread_local storage means no locking is
 * needed.
 */
#include "win/sim/com/apartment.h"

namespace vx::win::sim {
namespace {

struct Apartment {
  int depth = 0;
  bool multithreaded = false;
};

Apartment& ThisThread() {
  thread_local Apartment apartment;
  return apartment;
}

}  // namespace

HRESULT JoinApartment(bool multithreaded) {
  Apartment& a = ThisThread();
  // The kind binds only while depth is above 0, so after its last leave a thread may join the
  // other kind.
  if (a.depth > 0 && a.multithreaded != multithreaded) return RPC_E_CHANGED_MODE;
  a.multithreaded = multithreaded;
  return a.depth++ == 0 ? S_OK : S_FALSE;
}

bool LeaveApartment() {
  Apartment& a = ThisThread();
  if (a.depth == 0) return false;
  --a.depth;
  return true;
}

int ApartmentDepth() { return ThisThread().depth; }

bool InMultithreadedApartment() {
  const Apartment& a = ThisThread();
  return a.depth > 0 && a.multithreaded;
}

}  // namespace vx::win::sim
