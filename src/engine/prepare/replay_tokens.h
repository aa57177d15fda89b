// The traffic replay tokens a configuration may bring: one per earlier
// program version whose unsent usage reports the service still takes back.
#pragma once

#include <optional>
#include <string_view>

#include "base/result.h"
#include "engine/prepared.h"

namespace vx::engine {

// "v1." and the unpadded base64url form of exactly 32 bytes (46
// characters); anything outside 4 to 128 characters is refused at once.
bool ValidReplayToken(std::string_view token);

// `raw` is the JSON text of "traffic_replay_tokens", none when the key is
// absent (then no tokens). Exactly the keys "1.9.1" to "1.9.4", each a
// valid token; otherwise "traffic replay token object invalid", "... key
// set invalid" or "... value invalid".
Result<std::optional<ReplayTokens>> ParseTrafficReplayTokens(std::optional<std::string_view> raw);

}  // namespace vx::engine
