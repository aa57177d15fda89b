// Which way the engine program runs, from its parsed flags.
#pragma once

#include <optional>

#include "vx-engine/run_flags.h"

namespace vx::cmd {

// What the program does before anything else and then ends: the first set
// wins. None of them reads a credentials file, takes the instance guard or
// builds a controller.
enum class Shortcut { kVersion, kBuildInfo, kRecoverNetwork };
std::optional<Shortcut> ShortcutOf(const RunFlags& flags);

enum class RunMode { kWifi, kApp, kServe, kRun, kConfigFile };

// With no mode flag and no configuration file, -app is set. The first mode
// set wins, in the order wifi, app, serve, run; none left is the
// configuration file.
RunMode ChooseRunMode(RunFlags& flags);

// The modes that talk to the service and so check its base URL first.
bool UsesService(RunMode mode);

}  // namespace vx::cmd
