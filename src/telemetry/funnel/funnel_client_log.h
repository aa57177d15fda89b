// The client-log record of one funnel event.
#pragma once

#include <string_view>

#include "telemetry/client_log_bridge.h"
#include "telemetry/funnel/funnel_event.h"

namespace vx::telemetry {

// The record's result word for a funnel event name: "ready", "start",
// "fail", "cancelled", "shown" or "clicked".
std::string_view FunnelClientLogResult(std::string_view name);

// Offers `event` to `log` (null: nothing): its name, result word, the
// attribute "failure_code" as error code when it is a text, its safe
// attributes, its identifier and attempt session.
void WriteFunnelClientLog(ClientLog* log, const FunnelEvent& event);

}  // namespace vx::telemetry
