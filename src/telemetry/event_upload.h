// Upload of waiting engine events to the service's "/log/engine".
#pragma once

#include "base/context.h"
#include "base/error.h"

namespace vx::telemetry {

struct ReporterCore;

inline constexpr const char* kEngineUploadPath = "/log/engine";

// Code of the error a flush returns while no client for the service is
// built in: the events wait in the buffer and the spool.
inline constexpr const char* kUploadUnavailableCode = "upload_unavailable";

// Sends at most one batch of waiting engine events, holding the flush gate.
// No waiting event, token, machine identifier or version: nothing is sent
// and no error; the events wait. The context bounds the wait for the gate
// and the upload.
Error FlushOnceContext(ReporterCore& core, const Context& ctx);

}  // namespace vx::telemetry
