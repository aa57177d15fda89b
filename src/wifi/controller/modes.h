// The controller's words: the connection mode the user picks, the hotspot
// backend it runs on, the connection states of the status record and the
// backend of one attempt. Each is normalised once where it enters and
// compared as plain text after that.
#pragma once

#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"

namespace vx::wifi {

// "auto", "hotspot" or "gateway".
using ConnectionMode = std::string;
inline constexpr std::string_view kModeAuto = "auto";
inline constexpr std::string_view kModeHotspot = "hotspot";
inline constexpr std::string_view kModeGateway = "gateway";

// "auto", "modern" or "legacy".
using BackendMode = std::string;
inline constexpr std::string_view kBackendAuto = "auto";
inline constexpr std::string_view kBackendModern = "modern";
inline constexpr std::string_view kBackendLegacy = "legacy";

// The status record's `state`.
using State = std::string;
inline constexpr std::string_view kStateOff = "off";
inline constexpr std::string_view kStateStarting = "starting";
inline constexpr std::string_view kStateOn = "on";
inline constexpr std::string_view kStateError = "error";
inline constexpr std::string_view kStateFallbackOffer = "fallback_offer";
inline constexpr std::string_view kStateExhausted = "exhausted";

// The backend of the current attempt: "modern", "legacy" or "gateway"
// (empty before the first attempt).
using AttemptBackend = std::string;
inline constexpr std::string_view kAttemptModern = "modern";
inline constexpr std::string_view kAttemptLegacy = "legacy";
inline constexpr std::string_view kAttemptGateway = "gateway";

// Trimmed and lower-cased; "" gives "auto". Anything but the three words
// fails with "无效连接方式 %q（仅支持 auto/hotspot/gateway）", quoting the
// caller's text as given.
Result<ConnectionMode> ParseConnectionMode(std::string_view text);

// The backend mode as the controller keeps it: trimmed, lower-cased.
BackendMode NormalizeBackendMode(std::string_view text);
// Ok for "auto", "modern" and "legacy" (after NormalizeBackendMode); else
// "无效 VX_WIFI_BACKEND=%q（仅支持 auto/modern/legacy）".
Error ValidateBackendMode(std::string_view text);
// Whether a hotspot attempt of this (normalised) backend mode tries the
// Mobile Hotspot: "auto" and "modern" do, every other value is legacy.
bool UsesModernBackend(std::string_view backend_mode);

// The active mode a connect in `mode` runs: "gateway" for "gateway",
// "hotspot" for the others. An empty active mode counts as "hotspot".
ConnectionMode ActiveModeFor(std::string_view mode);
bool IsGatewayMode(std::string_view active_mode);

// Why the hotspot failed, for the fallback offer: the code unless blank,
// else the step unless blank (either returned as given), else
// "hotspot_unavailable".
std::string GatewayFallbackReason(std::string_view code, std::string_view step);

}  // namespace vx::wifi
