/*
 * Stores security descriptors as SDDL text in an extended attribute of the host file, and derives
 * one for objects that carry none. A read tries the object's own attribute, then climbs towards
 * the drive root and applies inheritance on the way back down. Derived descriptors are not written
 * by a read; they are stored only when pinned or set. After a folder's descriptor changes,
 * propagation rewrites the stored descriptors below it, while the derived ones follow by
 * themselves.
 */
#include "win/sim/files/object_security.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "win/errors.h"
#include "win/files.h"
#include "win/sim/core/errno_map.h"
#include "win/sim/files/inheritance.h"
#include "win/sim/files/sddl.h"
#include "win/sim/security/sids.h"

namespace vx::win::sim {
namespace {

// The list for an object without a stored descriptor whose parent passes nothing on.
const Acl& AdminSystemList() {
  static const Acl acl{{{.mask = FILE_ALL_ACCESS, .sid = Sid{kSidLocalSystem}},
                        {.mask = FILE_ALL_ACCESS, .sid = Sid{kSidAdministrators}}}};
  return acl;
}

// The stored descriptor: value, absent (nullopt with error 0), or error.
// `get(buffer, size)` is one of the getxattr calls.
template <class Get>
WinResult<std::optional<SecurityDescriptor>> ReadStoredWith(const Get& get) {
  std::string text(512, '\0');
  for (;;) {
    ssize_t n = get(text.data(), text.size());
    if (n >= 0) {
      text.resize(static_cast<std::size_t>(n));
      break;
    }
    if (errno == ERANGE) {
      // The value did not fit, so its size is asked for and the read retried. If the size query
      // fails, perhaps because the attribute has just gone, the next read reports the reason.
      ssize_t need = get(nullptr, 0);
      if (need < 0) continue;
      // The extra byte keeps the buffer from being empty: a size of 0 would turn the next call
      // into another size query.
      text.assign(static_cast<std::size_t>(need) + 1, '\0');
      continue;
    }
    // A dangling link has no target to carry one.
    if (errno == ENODATA || errno == ENOENT) return {std::nullopt, 0};
    return {std::nullopt, WinErrorFromErrno(errno)};
  }
  auto sd = ParseSddl(text);
  if (!sd.ok()) return {std::nullopt, ERROR_INVALID_SECURITY_DESCR};
  return {std::move(sd.value), 0};
}

WinResult<std::optional<SecurityDescriptor>> ReadStored(const std::string& host) {
  return ReadStoredWith([&](char* buffer, std::size_t size) {
    return ::getxattr(host.c_str(), kSecurityAttribute, buffer, size);
  });
}

std::string HostParent(const std::string& host) { return host.substr(0, host.rfind('/')); }

SecurityDescriptor UnmarkedChild(const SecurityDescriptor& parent, bool is_folder) {
  return ChildSecurity(parent, is_folder, Sid{kSidAdministrators}, Sid{kSidLocalSystem},
                       AdminSystemList());
}

}  // namespace

// `host` must be `root_host` or lie below it, since only lengths are compared to end the climb.
// With root "/m/c" and host "/m/c/a/b", it tries b, a and then the root. If none has a stored
// descriptor, the built-in root one is passed down to a, and a's to b.
WinResult<SecurityDescriptor> ReadSecurity(const std::string& root_host, const std::string& host) {
  auto stored = ReadStored(host);
  if (!stored.ok()) return {{}, stored.error};
  if (stored.value) return {std::move(*stored.value), 0};
  if (host.size() <= root_host.size()) {
    return {ParseSddl(kDriveRootSddl).value, 0};
  }
  auto parent = ReadSecurity(root_host, HostParent(host));
  if (!parent.ok()) return parent;
  return {UnmarkedChild(parent.value, IsHostFolder(host)), 0};
}

WinResult<std::optional<SecurityDescriptor>> ReadStoredSecurity(const std::string& host) {
  return ReadStored(host);
}

// The attribute is read through the descriptor, so it is found even after the file was renamed or
// unlinked. The path matters only when nothing is stored.
WinResult<SecurityDescriptor> ReadOpenSecurity(int fd, const std::string& root_host,
                                               const std::string& host) {
  auto stored = ReadStoredWith([&](char* buffer, std::size_t size) {
    return ::fgetxattr(fd, kSecurityAttribute, buffer, size);
  });
  if (!stored.ok()) return {{}, stored.error};
  if (stored.value) return {std::move(*stored.value), 0};
  return ReadSecurity(root_host, host);
}

DWORD WriteSecurity(const std::string& host, const SecurityDescriptor& sd) {
  std::string text = FormatSddl(sd, kAllParts);
  // Flag 0 creates the attribute or replaces the one already there.
  if (::setxattr(host.c_str(), kSecurityAttribute, text.data(), text.size(), 0) != 0) {
    return WinErrorFromErrno(errno);
  }
  return 0;
}

// Makes a derived descriptor permanent, so that it no longer depends on the path it is read
// through. An object that already has one is left alone.
DWORD PinSecurity(const std::string& root_host, const std::string& host) {
  auto stored = ReadStored(host);
  if (!stored.ok()) return stored.error;
  if (stored.value) return 0;
  auto sd = ReadSecurity(root_host, host);
  if (!sd.ok()) return sd.error;
  return WriteSecurity(host, sd.value);
}

DWORD PropagateInheritance(const std::string& folder_host, const SecurityDescriptor& folder_sd) {
  DIR* d = ::opendir(folder_host.c_str());
  if (d == nullptr) return WinErrorFromErrno(errno);
  // Names are collected and the directory closed before any recursion, so a deep tree does not
  // hold one open directory per level.
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name != "." && name != "..") names.push_back(std::move(name));
  }
  ::closedir(d);
  // Only the first error is kept and returned; the remaining entries are still worked through.
  DWORD first_error = 0;
  auto note = [&](DWORD err) {
    if (first_error == 0) first_error = err;
  };
  for (const std::string& name : names) {
    std::string child = folder_host + "/" + name;
    struct stat st {};
    // Entries that vanished since the listing are skipped, and so are links, whose attribute calls
    // would reach the target instead.
    if (::lstat(child.c_str(), &st) != 0 || S_ISLNK(st.st_mode)) continue;
    bool is_folder = S_ISDIR(st.st_mode);
    auto stored = ReadStored(child);
    if (!stored.ok()) {
      note(stored.error);
      continue;
    }
    SecurityDescriptor sd;
    if (stored.value) {
      sd = std::move(*stored.value);
      // An object left as it was passes on what it passed on before: what
      // it holds needs no new look.
      if (!Reinherit(&sd, folder_sd, is_folder)) continue;
      note(WriteSecurity(child, sd));
    } else {
      // Nothing is written here, as a later read derives the same result. The walk still goes
      // down, because something deeper may have a stored descriptor whose inherited entries need
      // replacing.
      sd = UnmarkedChild(folder_sd, is_folder);
    }
    if (is_folder) note(PropagateInheritance(child, sd));
  }
  return first_error;
}

}  // namespace vx::win::sim
