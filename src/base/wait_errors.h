// Sentinel errors of the waiting primitives (Mailbox, BoundedQueue, ...).
// Compare with vx::Is, which also finds them inside wrapped errors.
#pragma once

#include "base/error.h"

namespace vx {

// A wait's own time limit passed before anything arrived (the context is
// still running). Code "timeout", text "timed out".
inline const Error& WaitTimedOut() {
  static const Error* const e = new Error(MakeError("timeout", "timed out"));
  return *e;
}

// The queue was closed and everything put before has been received.
// Code "queue_closed", text "queue closed".
inline const Error& QueueClosed() {
  static const Error* const e = new Error(MakeError("queue_closed", "queue closed"));
  return *e;
}

}  // namespace vx
