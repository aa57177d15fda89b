// The network control's fields of a legacy failure (its conflict, start
// or preflight record) added to an event's extra fields.
#pragma once

#include "base/error.h"
#include "telemetry/event.h"

namespace vx::wifi {

// `fields` with the error's fields copied in (a field of the same name is
// overwritten); a null `fields` is none, and stays none when the error
// carries no such fields.
telemetry::Extra WithErrorFields(telemetry::Extra fields, const Error& err);

}  // namespace vx::wifi
