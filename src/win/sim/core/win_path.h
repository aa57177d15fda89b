// Windows path syntax, without touching any file system.
//
// Accepted: "X:\..." and "\\server\share\...", also behind "\\?\" and
// "\\?\UNC\"; '/' and '\' both separate; "." and ".." are resolved (".."
// stops at the root); repeated separators collapse. Refused with
// ERROR_INVALID_NAME: relative, drive-relative ("C:x") and rooted ("\x")
// paths (the programs never rely on a current directory, so such a path is
// a bug to report, not to resolve), device paths ("\\.\"), NUL and the
// characters <>:"|?* or control characters in a name. An empty path is
// ERROR_PATH_NOT_FOUND, as on Windows.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "win/types.h"

namespace vx::win::sim {

struct WinPath {
  bool unc = false;
  char drive = 0;                  // upper case; for drive paths
  std::string server, share;       // for UNC paths, as given
  std::vector<std::string> parts;  // names below the root, as given

  bool is_root() const { return parts.empty(); }
  // "C:\a\b", "C:\", "\\server\share\a".
  std::string Text() const;
  std::string RootText() const;
};

WinResult<WinPath> ParseWinPath(std::string_view path);

}  // namespace vx::win::sim
