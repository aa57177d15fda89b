#include "vx-setup/setup_run.h"

#include <cstdio>

#include "vx-setup/build_info.h"
#include "vx-setup/command_line.h"
#include "vx-setup/verify_extract.h"

namespace vx::setup {

int RunSetup(const std::vector<std::string>& args, const Payload& payload) {
  auto command = ParseSetupCommand(args);
  if (!command.ok()) {
    std::fprintf(stderr, "vx-setup: %s\n", command.error().text().c_str());
    return 2;
  }
  switch (command->mode) {
    case SetupMode::kBuildInfo: {
      std::string line = BuildInfoLine(ThisBuild());
      std::fwrite(line.data(), 1, line.size(), stdout);
      return 0;
    }
    case SetupMode::kVerifyExtract:
      if (Error err = VerifyExtract(command->verify_dir, payload)) {
        std::fprintf(stderr, "vx-setup: %s\n", err.text().c_str());
        return 2;
      }
      return 0;
    case SetupMode::kCleanup:
    case SetupMode::kUninstall:
    case SetupMode::kInstall:
      break;
  }
  std::fprintf(stderr, "vx-setup: install and uninstall are not available yet\n");
  return 1;
}

}  // namespace vx::setup
