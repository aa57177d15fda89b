// What an install or uninstall runs with: the payload, the boxes, the
// engine's address and the limits of stopping it.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "base/result.h"
#include "vx-setup/graceful_down.h"
#include "vx-setup/message_box.h"
#include "vx-setup/payload.h"
#include "vx-setup/places.h"
#include "vx-setup/terminate_processes.h"

namespace vx::setup {

struct EngineStopLimits {
  std::string api_base = std::string(kControlApiBase);
  // The "/down" request, all in.
  std::chrono::milliseconds down_timeout{8'000};
  win::DWORD terminate_wait_ms = kTerminateWaitMs;
  // The offline recovery run; it is killed past this.
  std::chrono::milliseconds recovery_deadline{45'000};
};

struct SetupEnv {
  Payload payload;
  Prompter prompter;
  EngineStopLimits limits;
  std::function<Result<std::string>()> own_program = OwnProgramFile;
};

}  // namespace vx::setup
