/*
 * Turns mode words into trimmed, lower-case text and answers questions about them; the parser and
 * validator normalise for themselves, while the predicates compare exactly, so " Modern" passed
 * raw would count as legacy.
 */
#include "wifi/controller/modes.h"

#include "base/quote.h"
#include "base/text.h"

namespace vx::wifi {

Result<ConnectionMode> ParseConnectionMode(std::string_view text) {
  const std::string mode = ToLowerAscii(TrimSpace(text));
  if (mode.empty()) return ConnectionMode(kModeAuto);
  if (mode == kModeAuto || mode == kModeHotspot || mode == kModeGateway) return mode;
  return MakeError("invalid_connection_mode",
                   "无效连接方式 " + QuoteText(text) + "（仅支持 auto/hotspot/gateway）");
}

BackendMode NormalizeBackendMode(std::string_view text) { return ToLowerAscii(TrimSpace(text)); }

// Blank text fails here, as it normalises to "" and matches none of the words; Options::Fill is
// what turns blank into "auto".
Error ValidateBackendMode(std::string_view text) {
  const BackendMode mode = NormalizeBackendMode(text);
  if (mode == kBackendAuto || mode == kBackendModern || mode == kBackendLegacy) return {};
  return MakeError("backend_config",
                   "无效 VX_WIFI_BACKEND=" + QuoteText(text) + "（仅支持 auto/modern/legacy）");
}

bool UsesModernBackend(std::string_view backend_mode) {
  return backend_mode == kBackendAuto || backend_mode == kBackendModern;
}

ConnectionMode ActiveModeFor(std::string_view mode) {
  return ConnectionMode(mode == kModeGateway ? kModeGateway : kModeHotspot);
}

bool IsGatewayMode(std::string_view active_mode) { return active_mode == kModeGateway; }

// Trimming only tests for blankness: code " " with step "dhcp" gives "dhcp", but code " x " comes
// back with its spaces.
std::string GatewayFallbackReason(std::string_view code, std::string_view step) {
  if (!TrimSpace(code).empty()) return std::string(code);
  if (!TrimSpace(step).empty()) return std::string(step);
  return "hotspot_unavailable";
}

}  // namespace vx::wifi
