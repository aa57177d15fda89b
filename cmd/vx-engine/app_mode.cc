// The app mode, the delivered form: the controller behind the control API
// and the page, shown in the app window or, without one, in the default
// browser until the page asks to exit or an interrupt comes.
#include <cstdio>
#include <thread>

#include "api/page/control_page.h"
#include "api/server.h"
#include "vx-engine/app_address.h"
#include "vx-engine/app_control_api.h"
#include "vx-engine/app_exits.h"
#include "vx-engine/app_window.h"
#include "vx-engine/browser.h"
#include "vx-engine/control_api.h"
#include "vx-engine/controller_options.h"
#include "vx-engine/desktop.h"
#include "vx-engine/entry.h"
#include "vx-engine/machine_id.h"
#include "vx-engine/single_instance.h"
#include "wifi/controller/controller.h"

namespace vx::cmd {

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

  AppExits exits(ctl);
  auto server = NewAppControlApi(flags.serve_addr, std::move(token), ctl, exits.ExitHandler());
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
        exits.WaitInBrowser();
      } else {
        std::fputs("[vx-engine] 默认浏览器启动失败，安全退出\n", stderr);
      }
    } else {
      std::fputs("[vx-engine] WebView2 启动失败且当前会话无可交互桌面，安全退出\n", stderr);
    }
  }
  exits.StopAndEnd();
}

}  // namespace vx::cmd
