// Where a Windows path of the machine lives on the host. Each name is
// looked up without regard to case in its host folder (an exact match
// first); a new name is created as given, so case is preserved. Links in
// the middle of a path are followed by the host, as Windows follows them.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>

#include "win/sim/core/machine.h"
#include "win/sim/core/win_path.h"

namespace vx::win::sim {

struct ResolvedPath {
  WinPath win;
  std::string root_host;    // the drive's or the share's folder
  std::string host;         // the object as found, or where a new one goes
  std::string parent_host;  // empty for a root
  bool exists = false;
  struct stat lst {};  // of `host` itself (a link is not followed), when it exists

  bool is_root() const { return win.is_root(); }
  bool is_link() const { return exists && S_ISLNK(lst.st_mode); }
  // The name the caller gave for the last part.
  const std::string& given_name() const { return win.parts.back(); }
};

// Errors: those of ParseWinPath; ERROR_PATH_NOT_FOUND for a missing drive
// or parent folder (or a parent that is a file); ERROR_BAD_NETPATH for a
// missing server or share. A missing last name is not an error: `exists`
// says it.
WinResult<ResolvedPath> ResolvePath(const Machine& m, std::string_view path);

// As ResolvePath, but missing names (and shares) are kept as given: where
// the object would live.
WinResult<std::string> MapPathLeniently(const Machine& m, std::string_view path);

// Whether the host object (links followed) is a folder.
bool IsHostFolder(const std::string& host);

// The real name of the entry of host folder `dir` that matches `name`
// without regard to case.
std::optional<std::string> FindEntry(const std::string& dir, std::string_view name);
// The same, with the entry's own host status (a link not followed) in
// `*lst` when it is found.
std::optional<std::string> FindEntry(const std::string& dir, std::string_view name,
                                     struct stat* lst);

}  // namespace vx::win::sim
