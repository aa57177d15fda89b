/*
 * Joins the parsed command line with this build's identity in one options value. Flags are copied
 * unchecked, and build_time takes the source commit's time, not the time of compiling.
 */
#include "vx-engine/engine_options.h"

#include "vx-engine/build_info.h"

namespace vx::cmd {

engine::Options EngineOptionsOf(const RunFlags& flags) {
  const BuildInfo& build = ThisBuild();
  return {.server = flags.server,
          .config_path = flags.config_path,
          .machine_id = flags.machine,
          .version = build.version,
          .build_commit = build.commit,
          .build_time = build.source_commit_time,
          .ureport_every = flags.ureport_every,
          .sync_every = flags.sync_every,
          .config_telemetry_v2 = flags.wifi_telemetry_v2};
}

}  // namespace vx::cmd
