// Upload of queued funnel records to the service's "/log/funnel".
#pragma once

#include "base/context.h"
#include "base/error.h"

namespace vx::telemetry {

struct ReporterCore;

inline constexpr const char* kFunnelUploadPath = "/log/funnel";

// Sends at most one batch of queued funnel records, holding the flush gate
// (so engine and funnel uploads never overlap).
Error FlushFunnelOnceContext(ReporterCore& core, const Context& ctx);

}  // namespace vx::telemetry
