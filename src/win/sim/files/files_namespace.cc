// The file calls that work on names: attributes, folders, delete, move.
// A delete-pending name is refused by each (delete_pending.h).
// Deleting needs DELETE on the object or FILE_DELETE_CHILD on its folder,
// no handle open on it without FILE_SHARE_DELETE, and for a file no
// running process started from it;
// adding needs FILE_ADD_FILE or FILE_ADD_SUBDIRECTORY on the folder. A
// link carries no descriptor, so removing or moving the link itself is
// not checked against one.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "win/errors.h"
#include "win/files.h"
#include "win/sim/core/errno_map.h"
#include "win/sim/core/path_resolver.h"
#include "win/sim/core/session.h"
#include "win/sim/core/unique_fd.h"
#include "win/sim/files/access_check.h"
#include "win/sim/files/delete_pending.h"
#include "win/sim/files/file_info.h"
#include "win/sim/files/inheritance.h"
#include "win/sim/files/object_security.h"
#include "win/sim/files/pending_moves.h"
#include "win/sim/files/share_access.h"
#include "win/sim/processes/process_table.h"
#include "win/sim/security/token_state.h"

namespace vx::win {
namespace {

using sim::ResolvedPath;
using sim::Session;

DWORD CheckDeleteAccess(const ResolvedPath& rp, const sim::Token& token) {
  if (rp.is_link()) return 0;
  auto sd = sim::ReadSecurity(rp);
  if (!sd.ok()) return sd.error;
  if (sim::AccessCheck(sd.value, token, DELETE, false)) return 0;
  auto parent = sim::ReadParentSecurity(rp);
  if (!parent.ok()) return parent.error;
  return sim::AccessCheck(parent.value, token, sim::FILE_DELETE_CHILD, false) ? 0
                                                                              : ERROR_ACCESS_DENIED;
}

// As Windows opens an object to delete or rename it: access first, then
// the share modes of its open handles.
DWORD CheckDelete(const ResolvedPath& rp, const sim::Token& token) {
  if (DWORD err = CheckDeleteAccess(rp, token)) return err;
  return sim::CheckDeleteSharing(rp.lst, rp.host);
}

DWORD CheckAdd(const ResolvedPath& rp, const sim::Token& token, bool folder) {
  auto parent = sim::ReadParentSecurity(rp);
  if (!parent.ok()) return parent.error;
  DWORD right = folder ? sim::FILE_ADD_SUBDIRECTORY : sim::FILE_ADD_FILE;
  return sim::AccessCheck(parent.value, token, right, false) ? 0 : ERROR_ACCESS_DENIED;
}

// The program file of a running process is neither deleted nor replaced
// (it may still be renamed), as on Windows.
bool RunningImage(const sim::Machine& m, const ResolvedPath& rp) {
  return S_ISREG(rp.lst.st_mode) && sim::IsRunningImage(m, rp.lst.st_dev, rp.lst.st_ino);
}

// Whether the link at `rp` leads to a folder.
bool LinkToFolder(const ResolvedPath& rp) { return rp.is_link() && sim::IsHostFolder(rp.host); }

// A folder opened to be flushed (a parent reached through a link is
// flushed where it is); invalid when the host refused, with errno set.
sim::UniqueFd OpenFolderToSync(const std::string& host) {
  return sim::UniqueFd(::open(host.c_str(), O_RDONLY | O_CLOEXEC | O_DIRECTORY));
}

DWORD SyncFolder(const sim::UniqueFd& folder) {
  return ::fsync(folder.get()) == 0 ? 0 : sim::WinErrorFromErrno(errno);
}

// rename(2) that refuses an existing target even against processes outside
// the machine lock.
DWORD RenameNoReplace(const std::string& from, const std::string& to, bool folder) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  if (errno != EINVAL && errno != ENOSYS && errno != ENOTSUP) {
    return errno == EEXIST ? ERROR_ALREADY_EXISTS : sim::WinErrorFromErrno(errno);
  }
  // A host file system without RENAME_NOREPLACE.
  if (!folder) {
    if (::link(from.c_str(), to.c_str()) != 0) {
      return errno == EEXIST ? ERROR_ALREADY_EXISTS : sim::WinErrorFromErrno(errno);
    }
    ::unlink(from.c_str());
    return 0;
  }
  struct stat st {};
  if (::lstat(to.c_str(), &st) == 0) return ERROR_ALREADY_EXISTS;
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : sim::WinErrorFromErrno(errno);
}

}  // namespace

WinResult<DWORD> GetFileAttributesW(std::string_view path) {
  Session call = sim::BeginCall("GetFileAttributesW", path);
  if (call.error()) return {INVALID_FILE_ATTRIBUTES, call.error()};
  auto rp = sim::ResolvePath(call.machine(), path);
  if (!rp.ok()) return {INVALID_FILE_ATTRIBUTES, rp.error};
  if (DWORD err = sim::SettleDeletePending(call.machine(), &rp.value)) {
    return {INVALID_FILE_ATTRIBUTES, err};
  }
  if (!rp.value.exists) return {INVALID_FILE_ATTRIBUTES, ERROR_FILE_NOT_FOUND};
  return {sim::AttributesOf(rp.value.host, rp.value.lst), 0};
}

WinResult<WIN32_FILE_ATTRIBUTE_DATA> GetFileAttributesExW(std::string_view path) {
  Session call = sim::BeginCall("GetFileAttributesExW", path);
  if (call.error()) return {{}, call.error()};
  auto rp = sim::ResolvePath(call.machine(), path);
  if (!rp.ok()) return {{}, rp.error};
  if (DWORD err = sim::SettleDeletePending(call.machine(), &rp.value)) return {{}, err};
  if (!rp.value.exists) return {{}, ERROR_FILE_NOT_FOUND};
  const struct stat& st = rp.value.lst;
  WIN32_FILE_ATTRIBUTE_DATA data;
  data.dwFileAttributes = sim::AttributesOf(rp.value.host, st);
  data.ftCreationTime = sim::CreationTimeOf(rp.value.host, st);
  data.ftLastAccessTime = sim::FileTimeOf(st.st_atim);
  data.ftLastWriteTime = sim::FileTimeOf(st.st_mtim);
  data.nFileSize = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
  return {data, 0};
}

DWORD CreateDirectoryW(std::string_view path) {
  Session call = sim::BeginCall("CreateDirectoryW", path);
  if (call.error()) return call.error();
  auto rp = sim::ResolvePath(call.machine(), path);
  if (!rp.ok()) return rp.error;
  if (DWORD err = sim::SettleDeletePending(call.machine(), &rp.value)) return err;
  if (rp.value.exists) return ERROR_ALREADY_EXISTS;
  const sim::Token& token = sim::ProcessToken(call.machine());
  auto parent = sim::ReadParentSecurity(rp.value);
  if (!parent.ok()) return parent.error;
  if (!sim::AccessCheck(parent.value, token, sim::FILE_ADD_SUBDIRECTORY, false)) {
    return ERROR_ACCESS_DENIED;
  }
  if (::mkdir(rp.value.host.c_str(), 0755) != 0) {
    return errno == EEXIST ? ERROR_ALREADY_EXISTS : sim::WinErrorFromErrno(errno);
  }
  if (DWORD err =
          sim::WriteSecurity(rp.value.host, sim::NewObjectSecurity(parent.value, true, token))) {
    ::rmdir(rp.value.host.c_str());
    return err;
  }
  return 0;
}

DWORD RemoveDirectoryW(std::string_view path) {
  Session call = sim::BeginCall("RemoveDirectoryW", path);
  if (call.error()) return call.error();
  auto rp = sim::ResolvePath(call.machine(), path);
  if (!rp.ok()) return rp.error;
  if (DWORD err = sim::SettleDeletePending(call.machine(), &rp.value)) return err;
  const ResolvedPath& r = rp.value;
  if (!r.exists) return ERROR_FILE_NOT_FOUND;
  if (r.is_root()) return ERROR_ACCESS_DENIED;
  bool link = r.is_link();
  if (link ? !LinkToFolder(r) : !S_ISDIR(r.lst.st_mode)) return ERROR_DIRECTORY;
  if (DWORD err = CheckDelete(r, sim::ProcessToken(call.machine()))) return err;
  // A folder link goes, not what it leads to.
  int rc = link ? ::unlink(r.host.c_str()) : ::rmdir(r.host.c_str());
  if (rc != 0) return errno == EEXIST ? ERROR_DIR_NOT_EMPTY : sim::WinErrorFromErrno(errno);
  return 0;
}

DWORD DeleteFileW(std::string_view path) {
  Session call = sim::BeginCall("DeleteFileW", path);
  if (call.error()) return call.error();
  auto rp = sim::ResolvePath(call.machine(), path);
  if (!rp.ok()) return rp.error;
  if (DWORD err = sim::SettleDeletePending(call.machine(), &rp.value)) return err;
  const ResolvedPath& r = rp.value;
  if (!r.exists) return ERROR_FILE_NOT_FOUND;
  if (S_ISDIR(r.lst.st_mode) || LinkToFolder(r)) return ERROR_ACCESS_DENIED;
  if (DWORD err = CheckDelete(r, sim::ProcessToken(call.machine()))) return err;
  if (RunningImage(call.machine(), r)) return ERROR_ACCESS_DENIED;
  if (::unlink(r.host.c_str()) != 0) return sim::WinErrorFromErrno(errno);
  return 0;
}

DWORD MoveFileExW(std::string_view existing, std::string_view target, DWORD flags) {
  Session call = sim::BeginCall("MoveFileExW", existing);
  if (call.error()) return call.error();
  if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) {
    if (flags & ~(MOVEFILE_DELAY_UNTIL_REBOOT | MOVEFILE_REPLACE_EXISTING)) {
      return ERROR_INVALID_PARAMETER;
    }
    auto source = sim::ParseWinPath(existing);
    if (!source.ok()) return source.error;
    std::string to;
    if (!target.empty()) {
      auto parsed = sim::ParseWinPath(target);
      if (!parsed.ok()) return parsed.error;
      to = parsed.value.Text();
    }
    return sim::AppendPendingMove(call.machine(), source.value.Text(), to,
                                  (flags & MOVEFILE_REPLACE_EXISTING) != 0);
  }
  if (flags & ~(MOVEFILE_REPLACE_EXISTING | MOVEFILE_COPY_ALLOWED | MOVEFILE_WRITE_THROUGH)) {
    return ERROR_INVALID_PARAMETER;
  }
  auto src_r = sim::ResolvePath(call.machine(), existing);
  if (!src_r.ok()) return src_r.error;
  if (DWORD err = sim::SettleDeletePending(call.machine(), &src_r.value)) return err;
  const ResolvedPath& src = src_r.value;
  if (!src.exists) return ERROR_FILE_NOT_FOUND;
  auto dst_r = sim::ResolvePath(call.machine(), target);
  if (!dst_r.ok()) return dst_r.error;
  if (DWORD err = sim::SettleDeletePending(call.machine(), &dst_r.value)) {
    // Only a replacement would open the going name.
    return (flags & MOVEFILE_REPLACE_EXISTING) ? err : ERROR_ALREADY_EXISTS;
  }
  const ResolvedPath& dst = dst_r.value;
  if (src.is_root() || dst.is_root()) return ERROR_ACCESS_DENIED;
  const sim::Token& token = sim::ProcessToken(call.machine());
  bool folder = S_ISDIR(src.lst.st_mode);
  if (DWORD err = CheckDelete(src, token)) return err;

  std::string to = dst.host;
  bool same_object =
      dst.exists && dst.lst.st_dev == src.lst.st_dev && dst.lst.st_ino == src.lst.st_ino;
  if (same_object && dst.host == src.host) {
    // Only the case of the name changes (or nothing at all).
    to = dst.parent_host + "/" + dst.given_name();
    if (to != src.host && ::rename(src.host.c_str(), to.c_str()) != 0) {
      return sim::WinErrorFromErrno(errno);
    }
  } else {
    if (DWORD err = CheckAdd(dst, token, folder)) return err;
    if (dst.exists) {
      if (!(flags & MOVEFILE_REPLACE_EXISTING)) return ERROR_ALREADY_EXISTS;
      if (folder || S_ISDIR(dst.lst.st_mode)) return ERROR_ACCESS_DENIED;
      if (DWORD err = CheckDelete(dst, token)) return err;
      if (RunningImage(call.machine(), dst)) return ERROR_ACCESS_DENIED;
    }
    // The descriptor it reads as now is the one it keeps.
    if (!src.is_link()) {
      if (DWORD err = sim::PinSecurity(src.root_host, src.host)) return err;
    }
    if (!dst.exists && !(flags & MOVEFILE_REPLACE_EXISTING)) {
      if (DWORD err = RenameNoReplace(src.host, to, folder)) return err;
    } else {
      if (::rename(src.host.c_str(), to.c_str()) != 0) return sim::WinErrorFromErrno(errno);
      // rename(2) between two hard links of one file leaves both.
      if (same_object) ::unlink(src.host.c_str());
    }
  }
  // The move is the folders' entries: the data is the caller's to flush
  // (FlushFileBuffers), as on Windows.
  if (!(flags & MOVEFILE_WRITE_THROUGH)) return 0;
  // Opened under the lock, flushed without it: other calls need not wait
  // for the disk.
  sim::UniqueFd from = OpenFolderToSync(src.parent_host);
  if (!from.valid()) return sim::WinErrorFromErrno(errno);
  sim::UniqueFd into;
  if (dst.parent_host != src.parent_host) {
    into = OpenFolderToSync(dst.parent_host);
    if (!into.valid()) return sim::WinErrorFromErrno(errno);
  }
  call.Release();
  if (DWORD err = SyncFolder(from)) return err;
  return into.valid() ? SyncFolder(into) : 0;
}

}  // namespace vx::win
