/*
 * Probes both standard files before attaching to the parent's console, then opens the console's
 * output only for those that failed, so an output redirected to a file or pipe keeps its handle.
 */
#include "vx-engine/parent_console.h"

#include "win/console.h"
#include "win/files.h"
#include "win/handles.h"

namespace vx::cmd {

bool StandardFileUsable(win::DWORD which) {
  auto file = win::GetStdHandle(which);
  // A successful query is not enough: a process without standard files gets a null handle.
  if (!file.ok() || file.value == nullptr || file.value == win::INVALID_HANDLE_VALUE) return false;
  return win::GetFileType(file.value).ok();
}

void AttachParentConsole() {
  const bool out = StandardFileUsable(win::STD_OUTPUT_HANDLE);
  const bool err = StandardFileUsable(win::STD_ERROR_HANDLE);
  if (out && err) return;
  if (win::AttachConsole(win::ATTACH_PARENT_PROCESS) != 0) return;
  for (const auto& [which, usable] :
       {std::pair{win::STD_OUTPUT_HANDLE, out}, std::pair{win::STD_ERROR_HANDLE, err}}) {
    if (usable) continue;
    // Opened once per unusable file, so the two never share a handle.
    auto console = win::CreateFileW("CONOUT$", win::GENERIC_WRITE, win::FILE_SHARE_WRITE,
                                    win::OPEN_EXISTING, 0);
    if (!console.ok()) continue;
    // The standard file keeps the handle for the life of the process.
    if (win::SetStdHandle(which, console.value) != 0) (void)win::CloseHandle(console.value);
  }
}

}  // namespace vx::cmd
