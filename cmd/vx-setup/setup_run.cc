/*
 * Parses the command line into one mode, runs that mode's work and turns its error into an exit
 * code. A failed install or uninstall goes to stderr and to a message box; the other failures go
 * to stderr alone.
 */
#include "vx-setup/setup_run.h"

#include <cstdio>

#include "base/strcat.h"
#include "vx-setup/build_info.h"
#include "vx-setup/command_line.h"
#include "vx-setup/install.h"
#include "vx-setup/self_removal.h"
#include "vx-setup/uninstall.h"
#include "vx-setup/verify_extract.h"
#include "win/winuser.h"

namespace vx::setup {
namespace {

// The failure box shows the whole chain of causes; silent, only the exit
// code tells.
int Failed(const Prompter& prompter, std::string_view heading, const Error& err) {
  std::fprintf(stderr, "vx-setup: %s\n", err.text().c_str());
  (void)prompter.MsgBox(StrCat(heading, err.text()), kBoxTitle, win::MB_ICONERROR);
  return 1;
}

}  // namespace

int RunSetup(const std::vector<std::string>& args, SetupEnv env) {
  auto command = ParseSetupCommand(args);
  if (!command.ok()) {
    std::fprintf(stderr, "vx-setup: %s\n", command.error().text().c_str());
    return 2;
  }
  // Has to come before the switch: install, uninstall and the failure box all take their prompter
  // from `env`.
  env.prompter.silent = command->silent;
  switch (command->mode) {
    case SetupMode::kBuildInfo: {
      std::string line = BuildInfoLine(ThisBuild());
      // Written by its length with nothing added, so a line end has to come from BuildInfoLine
      // itself.
      std::fwrite(line.data(), 1, line.size(), stdout);
      return 0;
    }
    case SetupMode::kVerifyExtract:
      if (Error err = VerifyExtract(command->verify_dir, env.payload)) {
        std::fprintf(stderr, "vx-setup: %s\n", err.text().c_str());
        return 2;
      }
      return 0;
    case SetupMode::kInstall:
      if (Error err = Install(env)) return Failed(env.prompter, "安装失败：\n", err);
      return 0;
    case SetupMode::kUninstall:
      if (Error err = Uninstall(env)) return Failed(env.prompter, "卸载失败：\n", err);
      return 0;
    case SetupMode::kCleanup:
      // A hidden copy: it shows nothing, its exit code tells.
      if (Error err = CleanupInstalledDirectory(command->cleanup_dir, command->cleanup_pid)) {
        std::fprintf(stderr, "vx-setup: %s\n", err.text().c_str());
        return 1;
      }
      return 0;
  }
  // Each case above returns, so only a mode that none of them names gets here.
  return 1;
}

}  // namespace vx::setup
