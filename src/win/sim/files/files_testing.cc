/*
 * Sets up links and security descriptors directly on the host, with no check of the caller's
 * rights, and reads a descriptor back as text. Each operation opens a session, resolves machine
 * paths to host paths, tests what exists and only then changes the host. Failures come back as
 * Win32 error codes, except that reading a descriptor gives an empty string.
 */
#include "win/sim/files/files_testing.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "win/errors.h"
#include "win/sim/core/errno_map.h"
#include "win/sim/core/path_resolver.h"
#include "win/sim/core/session.h"
#include "win/sim/files/object_security.h"
#include "win/sim/files/sddl.h"

namespace vx::win::sim {
namespace {

// A link in the making: `link` must be free, `target` an absolute path of
// the machine.
DWORD MakeLink(std::string_view link, std::string_view target, bool folder_only) {
  Session s = OpenSession();
  if (s.error()) return s.error();
  auto at = ResolvePath(s.machine(), link);
  if (!at.ok()) return at.error;
  if (at.value.exists) return ERROR_ALREADY_EXISTS;
  if (at.value.is_root()) return ERROR_INVALID_NAME;
  // The target is mapped without having to exist, so a symbolic link may dangle. The link stores
  // the resulting host path.
  auto to = MapPathLeniently(s.machine(), target);
  if (!to.ok()) return to.error;
  if (folder_only) {
    struct stat st {};
    // stat follows links, so a junction may point at a link that leads to a folder.
    if (::stat(to.value.c_str(), &st) != 0) return ERROR_PATH_NOT_FOUND;
    if (!S_ISDIR(st.st_mode)) return ERROR_DIRECTORY;
  }
  if (::symlink(to.value.c_str(), at.value.host.c_str()) != 0) return WinErrorFromErrno(errno);
  return 0;
}

}  // namespace

DWORD MakeSymbolicLink(std::string_view link, std::string_view target) {
  return MakeLink(link, target, false);
}

DWORD MakeJunction(std::string_view link, std::string_view target_folder) {
  return MakeLink(link, target_folder, true);
}

DWORD MakeHardLink(std::string_view existing, std::string_view new_link) {
  Session s = OpenSession();
  if (s.error()) return s.error();
  auto from = ResolvePath(s.machine(), existing);
  if (!from.ok()) return from.error;
  if (!from.value.exists) return ERROR_FILE_NOT_FOUND;
  // `lst` describes the name itself, so a symbolic link is refused here just as a folder is.
  if (!S_ISREG(from.value.lst.st_mode)) return ERROR_ACCESS_DENIED;
  auto to = ResolvePath(s.machine(), new_link);
  if (!to.ok()) return to.error;
  if (to.value.exists) return ERROR_ALREADY_EXISTS;
  // Both names must read as the one descriptor the file has now.
  if (DWORD err = PinSecurity(from.value.root_host, from.value.host)) return err;
  // If this fails, the descriptor pinned above stays stored on the existing file; it reads the
  // same as before.
  if (::link(from.value.host.c_str(), to.value.host.c_str()) != 0) return WinErrorFromErrno(errno);
  return 0;
}

DWORD ForceSecurity(std::string_view path, std::string_view sddl) {
  Session s = OpenSession();
  if (s.error()) return s.error();
  // Parsed before the path is looked at, so malformed text changes nothing.
  auto given = ParseSddl(sddl);
  if (!given.ok()) return given.error;
  auto rp = ResolvePath(s.machine(), path);
  if (!rp.ok()) return rp.error;
  if (!rp.value.exists) return ERROR_FILE_NOT_FOUND;
  auto sd = ReadSecurity(rp.value);
  if (!sd.ok()) return sd.error;
  // Parts the text leaves out stay as they are.
  if (given.value.owner) sd.value.owner = given.value.owner;
  if (given.value.group) sd.value.group = given.value.group;
  // The control bits are replaced together with the list. "O:BA" alone changes only the owner and
  // keeps both.
  if (given.value.control & SE_DACL_PRESENT) {
    sd.value.control = given.value.control;
    sd.value.dacl = given.value.dacl;
  }
  // Only this object is written. Children with a stored descriptor keep it, while those without
  // one derive theirs from the new descriptor at their next read.
  return WriteSecurity(rp.value.host, sd.value);
}

std::string SecuritySddl(std::string_view path) {
  Session s = OpenSession();
  if (s.error()) return {};
  auto rp = ResolvePath(s.machine(), path);
  if (!rp.ok() || !rp.value.exists) return {};
  auto sd = ReadSecurity(rp.value);
  return sd.ok() ? FormatSddl(sd.value, kAllParts) : std::string();
}

}  // namespace vx::win::sim
