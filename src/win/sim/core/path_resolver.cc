#include "win/sim/core/path_resolver.h"

#include <dirent.h>

#include "win/errors.h"
#include "win/sim/core/text.h"

namespace vx::win::sim {
namespace {

// The root's host folder; with `lenient`, missing server or share names
// are used as given.
WinResult<std::string> RootHost(const Machine& m, const WinPath& p, bool lenient) {
  std::string fs = FileSystemRoot(m.dir);
  if (!p.unc) {
    std::string root = fs + "/" + std::string(1, LowerAscii(p.drive));
    if (!lenient && !IsHostFolder(root)) return {{}, ERROR_PATH_NOT_FOUND};
    return {root, 0};
  }
  std::string dir = fs + "/unc";
  for (const std::string* name : {&p.server, &p.share}) {
    auto found = FindEntry(dir, *name);
    if (found && IsHostFolder(dir + "/" + *found)) {
      dir += "/" + *found;
    } else if (lenient) {
      dir += "/" + *name;
    } else {
      return {{}, ERROR_BAD_NETPATH};
    }
  }
  return {dir, 0};
}

}  // namespace

bool IsHostFolder(const std::string& host) {
  struct stat st {};
  return ::stat(host.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::optional<std::string> FindEntry(const std::string& dir, std::string_view name) {
  struct stat st {};
  return FindEntry(dir, name, &st);
}

namespace {

// The entry of `dir` that matches `name` without regard to case, once the
// name as given is known missing.
std::optional<std::string> FindEntryInListing(const std::string& dir, std::string_view name,
                                              struct stat* lst) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return std::nullopt;
  std::optional<std::string> found;
  while (dirent* e = ::readdir(d)) {
    std::string_view entry = e->d_name;
    if (entry == "." || entry == "..") continue;
    if (EqualsIgnoreCase(entry, name)) {
      found = std::string(entry);
      break;
    }
  }
  ::closedir(d);
  if (found && ::lstat((dir + "/" + *found).c_str(), lst) != 0) return std::nullopt;
  return found;
}

}  // namespace

std::optional<std::string> FindEntry(const std::string& dir, std::string_view name,
                                     struct stat* lst) {
  std::string exact = dir + "/" + std::string(name);
  if (::lstat(exact.c_str(), lst) == 0) return std::string(name);
  return FindEntryInListing(dir, name, lst);
}

WinResult<ResolvedPath> ResolvePath(const Machine& m, std::string_view path) {
  auto parsed = ParseWinPath(path);
  if (!parsed.ok()) return {{}, parsed.error};
  ResolvedPath rp;
  rp.win = std::move(parsed.value);
  const auto& parts = rp.win.parts;
  // Most paths name their folders and the object as they are on disk: one
  // host look-up of the whole path finds them all (each folder on the way
  // was passed as one), one of the parent tells a new name from a missing
  // folder, and only a miss goes name by name.
  if (!rp.win.unc && parts.size() > 1) {
    rp.root_host = FileSystemRoot(m.dir) + "/" + std::string(1, LowerAscii(rp.win.drive));
    std::string dir = rp.root_host;
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) dir += "/" + parts[i];
    std::string exact = dir + "/" + parts.back();
    if (::lstat(exact.c_str(), &rp.lst) == 0) {
      rp.parent_host = std::move(dir);
      rp.host = std::move(exact);
      rp.exists = true;
      return {std::move(rp), 0};
    }
    if (IsHostFolder(dir)) {
      auto found = FindEntryInListing(dir, parts.back(), &rp.lst);
      rp.host = dir + "/" + (found ? *found : parts.back());
      rp.parent_host = std::move(dir);
      rp.exists = found.has_value();
      if (!rp.exists) rp.lst = {};
      return {std::move(rp), 0};
    }
  }
  if (rp.parent_host.empty()) {
    auto root = RootHost(m, rp.win, false);
    if (!root.ok()) return {{}, root.error};
    rp.root_host = root.value;
    std::string dir = rp.root_host;
    if (rp.win.is_root()) {
      rp.host = dir;
      rp.exists = ::lstat(dir.c_str(), &rp.lst) == 0;
      return {std::move(rp), 0};
    }
    for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
      auto found = FindEntry(dir, parts[i]);
      if (!found) return {{}, ERROR_PATH_NOT_FOUND};
      dir += "/" + *found;
      if (!IsHostFolder(dir)) return {{}, ERROR_PATH_NOT_FOUND};
    }
    rp.parent_host = std::move(dir);
  }
  auto found = FindEntry(rp.parent_host, parts.back(), &rp.lst);
  rp.host = rp.parent_host + "/" + (found ? *found : parts.back());
  rp.exists = found.has_value();
  if (!rp.exists) rp.lst = {};
  return {std::move(rp), 0};
}

WinResult<std::string> MapPathLeniently(const Machine& m, std::string_view path) {
  auto parsed = ParseWinPath(path);
  if (!parsed.ok()) return {{}, parsed.error};
  auto root = RootHost(m, parsed.value, true);
  std::string dir = root.value;
  for (const std::string& part : parsed.value.parts) {
    auto found = FindEntry(dir, part);
    dir += "/" + (found ? *found : part);
  }
  return {dir, 0};
}

}  // namespace vx::win::sim
