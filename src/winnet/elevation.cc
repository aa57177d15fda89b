/*
 * Opens the process token for query and reads its elevation; only a failed open is an error, since
 * a failed read gives false.
 */
#include "winnet/elevation.h"

#include "win/handles.h"
#include "win/token.h"

namespace vx::winnet {

Result<bool> IsElevated() {
  auto opened = win::OpenProcessToken(win::GetCurrentProcess(), win::TOKEN_QUERY);
  if (!opened.ok()) return Wrap(Win32Error(opened.error), "OpenProcessToken");
  win::UniqueHandle token(opened.value);
  auto elevation = win::GetTokenInformationElevation(token.get());
  return elevation.ok() && elevation.value.TokenIsElevated != 0;
}

}  // namespace vx::winnet
