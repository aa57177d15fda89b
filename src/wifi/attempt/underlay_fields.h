// What a failed physical-route resolution tells telemetry: the
// underlay's diagnostics from the error, when it holds them.
#pragma once

#include "base/error.h"
#include "telemetry/event.h"

namespace vx::wifi {

// "underlay_candidate_count", "underlay_best_rejected" and
// "underlay_fallback_used", and with rejections "underlay_reject_reasons"
// and "underlay_rejections" (records of "reason" and "count"), in the
// diagnostics' order; an object without fields when the chain holds no
// physical-underlay error.
telemetry::Extra UnderlayFailureFields(const Error& err);

}  // namespace vx::wifi
