// The app mode, the delivered form: the controller behind the control API
// and the page, shown in the app window or, without one, in the default
// browser until the page asks to exit or an interrupt comes.
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "api/page/control_page.h"
#include "api/server.h"
#include "vx-engine/app_address.h"
#include "vx-engine/browser.h"
#include "vx-engine/control_api.h"
#include "vx-engine/controller_options.h"
#include "vx-engine/desktop.h"
#include "vx-engine/entry.h"
#include "vx-engine/exit_paths.h"
#include "vx-engine/exit_queue.h"
#include "vx-engine/interrupt_context.h"
#include "vx-engine/machine_id.h"
#include "vx-engine/single_instance.h"
#include "wifi/controller/controller.h"
#include "wifi/controller/status.h"

namespace vx::cmd {
namespace {

[[noreturn]] void EndProcess(int code) {
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(code);
}

}  // namespace

int RunAppMode(RunFlags& flags) {
  // A second instance, a demonstration one too, would build a controller
  // whose offline recovery undoes the first one's live hotspot and routes.
  EnsureSingleInstance(
      {.focus_existing_window = FocusExistingWindow, .message_box = ShowMessageBox});
  const std::string machine_id = flags.machine.empty() ? DeriveMachineID() : flags.machine;
  // Its offline recovery runs here, before the control API takes a request.
  std::shared_ptr<wifi::Controller> ctl =
      wifi::Controller::New(ControllerOptionsOf(flags, machine_id));
  ctl->PrimeTelemetryToken();
  std::string token = NewControlTokenOrFatal();

  auto exits = std::make_shared<ExitQueue>();
  InterruptContext interrupt(SteadyDuration::zero(), [ctl] {
    std::fputs("\n[vx-engine] 收到退出信号，拆除 WiFi 链路...\n", stdout);
    std::fflush(stdout);
    AppStopSequence(*ctl);
    EndProcess(0);
  });

  auto server = api::Server::New(
      flags.serve_addr, std::move(token), [ctl] { return ctl->Up(); },
      [ctl] { return ctl->Down(); }, [ctl] { return wifi::StatusJson(ctl->Status()); });
  server->SetUpModeHandler([ctl](const std::string& mode) -> Error {
    Result<wifi::ConnectionMode> parsed = wifi::ParseConnectionMode(mode);
    if (!parsed.ok()) return parsed.error();
    return ctl->UpMode(*parsed);
  });
  server->SetResetRecoveryHandler([ctl] { return ctl->ResetOfflineRecovery(); });
  server->SetGatewayHandlers([ctl] { return ctl->ChangeGatewayIP(); },
                             [ctl] { return ctl->DetectGatewayDevices(); });
  server->SetUIEventHandler([ctl](const api::UIEvent& e) {
    return ctl->Telemetry().RecordUIEvent(e.event_id, e.event_name, e.attributes);
  });
  server->SetExitHandler([exits] { exits->Put(); });
  server->SetPage(api::ControlPageBytes());
  BindThenPersistToken(*server);
  std::jthread serving([&server] {
    Error err = server->Serve();
    Fatal("控制 API: " + err.text());
  });

  const std::string page = PageAddress(server->addr(), flags.uiq);
  const std::string window = WindowAddress(page, server->secret());
  std::printf("[vx-engine] WiFi 助手已启动：%s\n", page.c_str());
  std::fflush(stdout);

  if (!RunAppWindow(window, kAppWindowTitle, [ctl] { (void)ctl->Down(); })) {
    if (CanUseBrowserFallback()) {
      NotifyBrowserFallback(page);
      if (OpenBrowser(window)) {
        (void)exits->Wait(interrupt.ctx());
      } else {
        std::fputs("[vx-engine] 默认浏览器启动失败，安全退出\n", stderr);
      }
    } else {
      std::fputs("[vx-engine] WebView2 启动失败且当前会话无可交互桌面，安全退出\n", stderr);
    }
  }
  AppStopSequence(*ctl);
  // The control API serves until the process ends.
  EndProcess(0);
}

}  // namespace vx::cmd
