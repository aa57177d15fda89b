// Upload of queued funnel records to the service's "/log/funnel".
#pragma once

#include <string_view>

#include "base/context.h"
#include "base/error.h"

namespace vx::telemetry {

struct ReporterCore;

inline constexpr const char* kFunnelUploadPath = "/log/funnel";
inline constexpr std::string_view kFunnelUploadDeferredCode = "funnel_upload_deferred";

// Sends at most one batch of queued funnel records, holding the flush gate
// (so engine and funnel uploads never overlap). Records that no longer pass
// the upload checks are dropped first. While a rate-limit answer defers
// uploads, fails with "funnel upload deferred until <time>" without a
// request. A failed batch goes back to the front of the queue; an
// acknowledged one leaves the spool.
Error FlushFunnelOnceContext(ReporterCore& core, const Context& ctx);

}  // namespace vx::telemetry
