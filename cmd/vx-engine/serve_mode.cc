// The serve mode: the engine driver alone behind the control API, its
// up, down and status reachable from the page; no instance guard, console
// hook or window.
#include <cstdio>
#include <cstdlib>

#include "api/page/control_page.h"
#include "api/server.h"
#include "engine/engine.h"
#include "engine/status.h"
#include "vx-engine/control_api.h"
#include "vx-engine/engine_options.h"
#include "vx-engine/entry.h"
#include "vx-engine/interrupt_context.h"

namespace vx::cmd {
namespace {

// How long the way out waits for the reporter's last upload.
constexpr auto kReporterCloseLimit = std::chrono::seconds(3);

}  // namespace

int RunServeMode(RunFlags& flags) {
  if (flags.machine.empty()) Fatal("-serve 需要 -machine <machineId>");
  std::shared_ptr<engine::Engine> engine = engine::Engine::New(EngineOptionsOf(flags));

  // The way out on an interrupt: the tunnel down, the reporter closed,
  // the process ended while the main task still serves.
  InterruptContext interrupt(SteadyDuration::zero(), [engine] {
    std::fputs("\n[vx-engine] 收到退出信号，断开隧道...\n", stdout);
    std::fflush(stdout);
    (void)engine->Down();
    auto [closing, cancel] = WithTimeout(Context(), kReporterCloseLimit);
    (void)engine->Telemetry().CloseContext(closing);
    std::fflush(stdout);
    std::fflush(stderr);
    std::_Exit(0);
  });

  auto server = api::Server::New(
      flags.serve_addr, NewControlTokenOrFatal(), [engine] { return engine->Up(); },
      [engine] { return engine->Down(); },
      [engine] { return engine::StatusJson(engine->Status()); });
  server->SetPage(api::ControlPageBytes());
  BindThenPersistToken(*server);
  Error err = server->Serve();
  Fatal("控制 API: " + err.text());
}

}  // namespace vx::cmd
