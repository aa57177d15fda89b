/*
 * Wires the control API's server to the controller: each request handler is a small lambda that
 * forwards to one controller call. The lambdas hold shared copies of the controller, so it lives
 * at least as long as the handlers do. Only the exit handler comes from the caller.
 */
#include "vx-engine/app_control_api.h"

#include "wifi/controller/modes.h"
#include "wifi/controller/status.h"

namespace vx::cmd {

std::unique_ptr<api::Server> NewAppControlApi(std::string addr, std::string token,
                                              std::shared_ptr<wifi::Controller> ctl,
                                              std::function<void()> on_exit) {
  auto server = api::Server::New(
      std::move(addr), std::move(token), [ctl] { return ctl->Up(); }, [ctl] { return ctl->Down(); },
      [ctl] { return wifi::StatusJson(ctl->Status()); });
  server->SetUpModeHandler([ctl](const std::string& mode) -> Error {
    Result<wifi::ConnectionMode> parsed = wifi::ParseConnectionMode(mode);
    // A mode that does not parse returns the parser's error, and the controller is not touched.
    if (!parsed.ok()) return parsed.error();
    return ctl->UpMode(*parsed);
  });
  server->SetResetRecoveryHandler([ctl] { return ctl->ResetOfflineRecovery(); });
  server->SetGatewayHandlers([ctl] { return ctl->ChangeGatewayIP(); },
                             [ctl] { return ctl->DetectGatewayDevices(); });
  server->SetUIEventHandler([ctl](const api::UIEvent& e) {
    return ctl->Telemetry().RecordUIEvent(e.event_id, e.event_name, e.attributes);
  });
  server->SetExitHandler(std::move(on_exit));
  return server;
}

}  // namespace vx::cmd
