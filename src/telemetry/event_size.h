// The bounds every event passes before it is recorded and again before it
// joins an upload batch.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "telemetry/event_record.h"

namespace vx::telemetry {

// `text` when it holds at most `max` code points, else its first `max`
// code points followed by "…". Invalid UTF-8 bytes count one each.
std::string CutToCodePoints(std::string_view text, size_t max);

// The metadata normalisers, then the size cut: an event whose JSON is
// longer than kMaxEventJsonBytes keeps only {"truncated": true} as its
// extra map and an error message of kTruncatedErrorMsgCodePoints. An event
// still over the limit after that is kept as it is.
Event NormalizeEventSize(Event event);

}  // namespace vx::telemetry
