// The attempt step an engine failure names.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vx::wifi {

// "engine_local", "fetch_config", "tun_conflict" and "port_conflict" for
// the engine codes of the same names; "dataplane" for any other error.
std::string EngineStepFor(const Error& err);

}  // namespace vx::wifi
