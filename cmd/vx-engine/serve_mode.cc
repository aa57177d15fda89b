// The serve mode: the engine driver alone behind the control API, its
// up, down and status reachable from the page; no instance guard, console
// hook or window.
#include "api/page/control_page.h"
#include "api/server.h"
#include "engine/engine.h"
#include "engine/status.h"
#include "vx-engine/control_api.h"
#include "vx-engine/engine_options.h"
#include "vx-engine/entry.h"
#include "vx-engine/exit_paths.h"
#include "vx-engine/interrupt_context.h"

namespace vx::cmd {

int RunServeMode(RunFlags& flags) {
  if (flags.machine.empty()) Fatal("-serve 需要 -machine <machineId>");
  std::shared_ptr<engine::Engine> engine = engine::Engine::New(EngineOptionsOf(flags));

  // The way out on an interrupt (a console close, log-off or shutdown
  // too: no exit hook takes them here) ends the process while the main
  // task still serves.
  InterruptContext interrupt(SteadyDuration::zero(), ServeInterruptWatcher(engine));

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
