// Recording of engine events, shared by Reporter and Span.
#pragma once

#include <string_view>

#include "base/context.h"
#include "telemetry/event.h"

namespace vx::telemetry {

struct ReporterCore;

// Stamps the event with `scope` (null: the reporter's values of now) and
// records it: bounded, buffered, spooled, mirrored to the client log and
// printed; nudges the worker once kMaxBatch events wait. `extra` may be
// null (none); it is copied, never changed.
void EmitEvent(ReporterCore& core, const EventScope* scope, std::string_view step,
               std::string_view result, std::string_view code, std::string_view message,
               SteadyDuration duration, const Extra* extra);

}  // namespace vx::telemetry
