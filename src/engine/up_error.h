// Why a connect failed, as the controller classifies it, and the errors of
// a connect that a down overtook.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"

namespace vx::engine {

// A Code is one of these words.
using Code = std::string;
// The configuration could not be requested, fetched or read.
inline constexpr std::string_view kCodeFetchConfig = "fetch_config";
// A local failure: the configuration's API address or endpoints, the
// operating system, the proxy engine's parse, create or start, the
// traffic baseline.
inline constexpr std::string_view kCodeEngineLocal = "engine_local";
// The local API port is taken and could not be moved, or the proxy engine
// could not bind.
inline constexpr std::string_view kCodePortConflict = "port_conflict";
// The TUN adapter could not be created, or its clean-up was refused.
inline constexpr std::string_view kCodeTunConflict = "tun_conflict";
// No proxy node passed the ready gate.
inline constexpr std::string_view kCodeNoUsableNode = "no_usable_node";

// Rides on the error MakeUpError returns: its text is the cause's text,
// its code the Code, its cause `err`.
struct UpError final : ErrorDetail {
  Code code;
  Error err;
};

Error MakeUpError(std::string_view code, const Error& cause);
// The first UpError in the chain; nullptr when there is none.
const UpError* AsUpError(const Error& err);
// Its code; empty when there is none.
Code CodeOf(const Error& err);

// The leading words of every connect that a down overtook.
inline constexpr std::string_view kCancelledText = "连接已取消";
// "连接已取消: <cause>"; the cause stays reachable (ContextCanceled(), say).
Error CancelledError(const Error& cause);

}  // namespace vx::engine
