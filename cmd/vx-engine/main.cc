// The engine program: the native helpers first, then the command line, its
// short-cuts (the version, the build provenance, the offline recovery),
// and the run modes.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "vx-engine/build_info.h"
#include "vx-engine/entry.h"
#include "vx-engine/interrupt_context.h"
#include "vx-engine/modes.h"
#include "vx-engine/parent_console.h"
#include "vx-engine/run_flags.h"
#include "wifi/controller/options.h"
#include "winnet/helpers/native_helper.h"

using namespace vx::cmd;

int main(int argc, char** argv) {
  // First of all, before flags or a console: a native helper command line
  // is served and ends the process at once (a work that overran its limit
  // may still be running, so no static destruction).
  auto helper = vx::winnet::RunNativeHelper({argv + 1, argv + argc});
  if (helper.handled) std::_Exit(helper.exit_code);
  AttachParentConsole();

  const FlagDefaults defaults{.server = VX_SERVICE_URL,
                              .pass = std::string(vx::wifi::DefaultPassphrase())};
  auto parsed = ParseRunFlags({argv + 1, argv + argc}, defaults);
  if (!parsed.ok()) {
    const bool help = parsed.error().code() == kFlagHelp;
    if (!help) std::fprintf(stderr, "%s\n", parsed.error().text().c_str());
    std::fputs(Usage(defaults).c_str(), stderr);
    return help ? 0 : 2;
  }
  RunFlags flags = std::move(*parsed);

  if (auto shortcut = ShortcutOf(flags)) {
    switch (*shortcut) {
      case Shortcut::kVersion:
        std::printf("%s\n", ThisBuild().version.c_str());
        return 0;
      case Shortcut::kBuildInfo:
        std::fputs(BuildInfoLine(ThisBuild()).c_str(), stdout);
        return 0;
      case Shortcut::kRecoverNetwork:
        RecoverNetwork();
    }
  }
  // Before any thread: the console's events reach the interrupt contexts
  // and exit hooks of the mode from here on.
  InstallInterruptRelay();

  if (vx::Error err = ApplyCredentialsFile(flags)) {
    Fatal("credentials file rejected: " + err.text());
  }
  const RunMode mode = ChooseRunMode(flags);
  if (UsesService(mode)) {
    if (vx::Error err = CheckServiceFlags(flags)) Fatal(err.text());
  }
  switch (mode) {
    case RunMode::kWifi:
      return RunWifiMode(flags);
    case RunMode::kApp:
      return RunAppMode(flags);
    case RunMode::kServe:
      return RunServeMode(flags);
    case RunMode::kRun:
      return RunRunMode(flags);
    case RunMode::kConfigFile:
      return RunConfigFileMode(flags);
  }
  return 1;
}
