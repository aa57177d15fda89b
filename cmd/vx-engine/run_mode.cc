// The run mode: the tunnel alone (fetch the configuration, start the proxy
// engine, connect, report and sync until interrupted).
#include "engine/engine.h"
#include "vx-engine/engine_options.h"
#include "vx-engine/entry.h"
#include "vx-engine/interrupt_context.h"

namespace vx::cmd {

int RunRunMode(RunFlags& flags) {
  if (Error err = CheckRunFlags(flags)) Fatal(err.text());
  InterruptContext interrupt;
  Error err = engine::Run(interrupt.ctx(), EngineOptionsOf(flags));
  if (err) Fatal(err.text());
  return 0;
}

}  // namespace vx::cmd
