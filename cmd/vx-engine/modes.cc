/*
 * Reduces the parsed flags to one decision by testing them in a fixed order.
 */
#include "vx-engine/modes.h"

namespace vx::cmd {

std::optional<Shortcut> ShortcutOf(const RunFlags& flags) {
  if (flags.version) return Shortcut::kVersion;
  if (flags.version_build) return Shortcut::kBuildInfo;
  if (flags.recover_network) return Shortcut::kRecoverNetwork;
  return std::nullopt;
}

RunMode ChooseRunMode(RunFlags& flags) {
  // Flags that choose no mode, such as -ssid alone, still end up here. The choice is written back,
  // so flags.app agrees with the mode returned.
  if (!flags.run && !flags.wifi && !flags.app && !flags.serve && flags.config.empty()) {
    flags.app = true;
  }
  if (flags.wifi) return RunMode::kWifi;
  if (flags.app) return RunMode::kApp;
  if (flags.serve) return RunMode::kServe;
  if (flags.run) return RunMode::kRun;
  return RunMode::kConfigFile;
}

bool UsesService(RunMode mode) { return mode != RunMode::kConfigFile; }

}  // namespace vx::cmd
