/*
 * Builds the hotspot controller's options on top of the engine options derived from the same
 * flags.
 */
#include "vx-engine/controller_options.h"

#include "vx-engine/engine_options.h"

namespace vx::cmd {

wifi::Options ControllerOptionsOf(const RunFlags& flags, std::string machine_id) {
  wifi::Options o;
  o.engine = EngineOptionsOf(flags);
  // Set after the engine options are assigned, which would otherwise overwrite it.
  o.engine.machine_id = std::move(machine_id);
  o.ssid = flags.ssid;
  o.pass = flags.pass;
  o.backend_mode = flags.wifi_backend;
  o.modern_telemetry_v2 = flags.wifi_telemetry_v2;
  return o;
}

}  // namespace vx::cmd
