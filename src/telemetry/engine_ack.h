// The service's acknowledgement of an engine-event batch.
#pragma once

#include <cstddef>
#include <string_view>

namespace vx::telemetry {

// Whether `body` acknowledges exactly `events` events: a JSON object with
// "ok" true, "accepted" equal to `events` and "rejected" 0. Other keys are
// ignored; a missing (or null) key counts as false or zero; a key of
// another type, a fraction included, makes the whole answer invalid.
bool IsExactEngineAck(std::string_view body, size_t events);

}  // namespace vx::telemetry
