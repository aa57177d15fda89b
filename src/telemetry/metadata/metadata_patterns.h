// Text forms shared by several metadata rules and the client-log bridge
// (patterns are full matches).
#pragma once

#include <re2/re2.h>

#include <string_view>

namespace vx::telemetry {

// Twelve lower-case hex digits: a node identifier or an adapter hash.
const re2::RE2& ShortHashPattern();

// A route snapshot's schema name.
const re2::RE2& RouteSchemaPattern();

// When a route snapshot was taken.
inline constexpr std::string_view kCapturePhases[] = {"cleanup", "pre_start", "start_failed",
                                                      "stop_complete", "preheal_failed"};

}  // namespace vx::telemetry
