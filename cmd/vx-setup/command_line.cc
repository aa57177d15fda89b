/*
 * Turns the argument list into one SetupCommand. A single pass gathers flags and operands, then
 * the modes are checked against each other and one is chosen. A bad operand is reported during the
 * pass, so it wins over a mode conflict.
 */
#include "vx-setup/command_line.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace vx::setup {
namespace {

std::optional<win::DWORD> ParseProcessId(std::string_view text) {
  // 4294967295 has ten digits, so longer text is refused at once and the 64-bit sum below cannot
  // overflow. Leading zeros count towards the ten.
  if (text.empty() || text.size() > 10) return std::nullopt;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  if (value == 0 || value > 0xFFFFFFFFu) return std::nullopt;
  return static_cast<win::DWORD>(value);
}

Error UsageError(std::string text) { return MakeError("usage", std::move(text)); }

}  // namespace

// Each bool counts as 0 or 1, so a sum of 2 or more means a conflict.
bool ModesCompatible(bool uninstall, bool verify, bool build_info, bool cleanup) {
  return int{uninstall} + int{verify} + int{build_info} + int{cleanup} <= 1;
}

Result<SetupCommand> ParseSetupCommand(const std::vector<std::string>& args) {
  SetupCommand command;
  bool uninstall = false;
  bool build_info = false;
  std::string pid_text;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    if (arg == "/S" || arg == "-silent" || arg == "/silent") {
      command.silent = true;
    } else if (arg == "-v-build") {
      build_info = true;
    } else if (arg == "-uninstall" || arg == "/uninstall") {
      uninstall = true;
    } else if (arg == "-verify-extract") {
      if (i + 1 >= args.size()) return UsageError("-verify-extract needs a folder");
      // Stepping i past the operand keeps it from being read as an option: "-verify-extract /S"
      // names a folder "/S" and does not set silent.
      command.verify_dir = args[++i];
    } else if (arg == "-cleanup-install") {
      if (i + 2 >= args.size())
        return UsageError("-cleanup-install needs a folder and a process id");
      command.cleanup_dir = args[++i];
      pid_text = args[++i];
      auto pid = ParseProcessId(pid_text);
      if (!pid) return UsageError("-cleanup-install: invalid process id \"" + pid_text + "\"");
      command.cleanup_pid = *pid;
    }
  }
  const bool verify = !command.verify_dir.empty();
  const bool cleanup = !command.cleanup_dir.empty();
  if (!ModesCompatible(uninstall, verify, build_info, cleanup)) {
    return UsageError("conflicting modes");
  }
  // At most one of these is true here, so the order of the tests does not matter. With none, the
  // mode stays kInstall.
  if (build_info) {
    command.mode = SetupMode::kBuildInfo;
  } else if (cleanup) {
    command.mode = SetupMode::kCleanup;
  } else if (verify) {
    command.mode = SetupMode::kVerifyExtract;
  } else if (uninstall) {
    command.mode = SetupMode::kUninstall;
  }
  return command;
}

}  // namespace vx::setup
