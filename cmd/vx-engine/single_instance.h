// One app (or headless Wi-Fi) instance per machine: a named mutex every
// user may open, held until the process ends. A second instance raises
// the first one's window, says so in a box and ends with 0; the first is
// left untouched (its controller, hotspot and routes go on).
#pragma once

#include <functional>
#include <string_view>

#include "vx-engine/desktop.h"

namespace vx::cmd {

inline constexpr std::string_view kSingleInstanceMutexName = "Global\\ZEDazodaRaVo_SingleInstance";
// Generic all to Everyone: an instance started by another user (or
// elevated differently) still finds the name instead of being refused.
inline constexpr std::string_view kPermissiveMutexSDDL = "D:(A;;GA;;;WD)";
inline constexpr std::string_view kAlreadyRunningText =
    "Dove 助手已经在运行。\n\n如果你看不到助手窗口，它可能在后台或最小化；若窗口无响应或打不开，"
    "请在任务管理器结束「vx-helper-wifi.exe」后重新打开，或重启电脑再试。";

enum class InstanceGuard {
  kFirst,      // this process holds the name now
  kSecond,     // another instance holds it (or its object refused us)
  kUnguarded,  // the mutex could not be made: start-up goes on without
};

// Makes the mutex (initially owned, the permissive security when its text
// converts, default security otherwise) and keeps its handle open for the
// life of the process.
InstanceGuard TakeSingleInstanceGuard();

// What a second instance shows before it ends.
struct SecondInstanceActions {
  // Restores and raises the first instance's window, when there is one.
  std::function<void()> focus_existing_window;
  std::function<void(std::string_view text, std::string_view caption)> message_box;
};

// Takes the guard; as the second instance runs `actions` and ends the
// process with 0.
void EnsureSingleInstance(const SecondInstanceActions& actions);

}  // namespace vx::cmd
