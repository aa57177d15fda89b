// Upload of waiting engine events to the service's "/log/engine".
#pragma once

#include "base/context.h"
#include "base/error.h"

namespace vx::telemetry {

struct ReporterCore;

inline constexpr const char* kEngineUploadPath = "/log/engine";

// Sends at most one batch of waiting engine events, holding the flush gate.
// No waiting event, token, machine identifier or version: nothing is sent
// and no error; the events wait. The reporter's lock is held while the
// batch is cut and while the outcome is applied, never during the
// exchange. Acknowledged events leave the spool; a batch that fails goes
// back in front of the buffer (newest kMaxBufferedEvents kept) and the
// error is returned. The context bounds the wait for the gate and the
// upload.
Error FlushOnceContext(ReporterCore& core, const Context& ctx);

}  // namespace vx::telemetry
