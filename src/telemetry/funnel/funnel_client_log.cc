/*
 * Turns a funnel event into one client-log record. The result word depends on the event name
 * alone, while the error code is read from the attributes.
 */
#include "telemetry/funnel/funnel_client_log.h"

#include <algorithm>

namespace vx::telemetry {
namespace {

constexpr std::string_view kShownEvents[] = {"screen_viewed", "failure_presented",
                                             "recharge_cta_shown", "gateway_setup_shown",
                                             "gateway_fallback_offered"};

}  // namespace

// Names are matched exactly; one that matches nothing, even an unknown one, falls through to
// "clicked".
std::string_view FunnelClientLogResult(std::string_view name) {
  if (name == "wifi_ready") return "ready";
  if (name == "app_started") return "start";
  if (name == "wifi_failed") return "fail";
  if (name == "wifi_cancelled") return "cancelled";
  if (std::find(std::begin(kShownEvents), std::end(kShownEvents), name) != std::end(kShownEvents)) {
    return "shown";
  }
  return "clicked";
}

void WriteFunnelClientLog(ClientLog* log, const FunnelEvent& event) {
  if (log == nullptr) return;
  // Stays empty when the key is absent or not a text. Otherwise it views the string inside
  // `event`, which outlives the call below.
  std::string_view code;
  if (event.attributes.is_object()) {
    auto it = event.attributes.find("failure_code");
    if (it != event.attributes.end() && it->is_string()) {
      code = it->get_ref<const std::string&>();
    }
  }
  WriteClientLogLocked(log, event.event_name, FunnelClientLogResult(event.event_name), code, 0,
                       SafeClientAttrs(event.attributes), event.event_id, event.attempt_session);
}

}  // namespace vx::telemetry
