/*
 * Hands the path to MoveFileExW with the delay flag; nothing is deleted during the call.
 */
#include "vx-setup/reboot_delete.h"

#include "win/files.h"

namespace vx::setup {

Error ScheduleDeleteOnReboot(std::string_view path) {
  if (win::DWORD code = win::MoveFileExW(path, "", win::MOVEFILE_DELAY_UNTIL_REBOOT)) {
    return Win32Error(code);
  }
  return {};
}

}  // namespace vx::setup
