// How the client reads the service's JSON: null is an absent field and
// undeclared keys are ignored, as the service's own encoder expects of its
// readers. Private to src/billing.
#pragma once

#include <string>
#include <string_view>

#include "base/json.h"
#include "base/result.h"

namespace vx::billing {

inline constexpr JsonReaderOptions kServiceJson = {.null_is_absent = true,
                                                   .ignore_unknown_fields = true};

// The enveloped body of the sync and of the configuration fetch:
// {"machineId","salt","version"} in this order, with a new salt.
Result<std::string> SealedMachineRequest(std::string_view machine_id, std::string_view version);

// The "data" string of an answer's JSON object ("" when it has none); the
// JSON error when the body is no such object.
Result<std::string> EnvelopeField(std::string_view body);

}  // namespace vx::billing
