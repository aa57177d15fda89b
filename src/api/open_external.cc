/*
 * Passes a text to the shell without judging it, so callers must check it first, as HandleOpen
 * does with IsBrowserUrl.
 */
#include "api/open_external.h"

#include "base/wide_string.h"
#include "win/shellapi.h"

namespace vx::api {

Error OpenExternal(std::string_view url) {
  if (Error err = CheckWideString(url)) return Wrap(err, "encode browser URL");
  if (win::DWORD code = win::ShellExecuteW(nullptr, "", url, "", "", win::SW_SHOWNORMAL)) {
    return Wrap(Win32Error(code), "ShellExecuteW browser URL");
  }
  return {};
}

}  // namespace vx::api
