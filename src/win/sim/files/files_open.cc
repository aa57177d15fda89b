// CreateFileW and the calls on an open file. Share modes hold among this
// process's handles, and FILE_SHARE_DELETE across processes too
// (share_access.h); a delete or rename that they allow
// has POSIX semantics: open handles keep the file.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>

#include "win/errors.h"
#include "win/files.h"
#include "win/sim/console/console_stream.h"
#include "win/sim/core/errno_map.h"
#include "win/sim/core/path_resolver.h"
#include "win/sim/core/session.h"
#include "win/sim/files/access_check.h"
#include "win/sim/files/delete_pending.h"
#include "win/sim/files/file_info.h"
#include "win/sim/files/file_object.h"
#include "win/sim/files/inheritance.h"
#include "win/sim/files/object_security.h"
#include "win/sim/files/share_access.h"
#include "win/sim/processes/pipe_end.h"
#include "win/sim/processes/process_table.h"
#include "win/sim/security/token_state.h"

namespace vx::win {
namespace {

using sim::FileObject;
using sim::ResolvedPath;
using sim::Session;

// Either bit counts as a right to write, since the tests against this mask only ask for a nonzero
// result. An append-only handle therefore passes in WriteFile and FlushFileBuffers.
constexpr DWORD kWriteRights = FILE_WRITE_DATA | FILE_APPEND_DATA;

// A failed open carries INVALID_HANDLE_VALUE rather than a null handle, as Win32 callers of
// CreateFileW expect.
WinResult<HANDLE> Fail(DWORD error) { return {INVALID_HANDLE_VALUE, error}; }

// What the caller asked of CreateFileW, carried unchanged through the checks, the host open and
// Publish. Rights added only for a check go into a separate variable, so they cannot leak into the
// handle.
struct OpenRequest {
  DWORD access = 0;  // generic rights mapped
  DWORD share = 0;
  DWORD disposition = 0;
  DWORD flags = 0;
  bool backup() const { return flags & FILE_FLAG_BACKUP_SEMANTICS; }
  bool writes() const { return access & kWriteRights; }
  // GENERIC_WRITE maps to rights holding both FILE_WRITE_DATA and FILE_APPEND_DATA, so it is not
  // append-only. FILE_APPEND_DATA without FILE_WRITE_DATA is, and gets O_APPEND, which puts each
  // host write at the end of the file.
  bool append_only() const { return (access & FILE_APPEND_DATA) && !(access & FILE_WRITE_DATA); }
  int DataFlags() const {
    // A write-only request still opens the host file O_RDWR. The descriptor may thus do more than
    // the handle allows, and ReadFile has to test FILE_READ_DATA itself.
    int f = writes() ? O_RDWR : O_RDONLY;
    if (append_only()) f |= O_APPEND;
    if (flags & FILE_FLAG_WRITE_THROUGH) f |= O_DSYNC;
    return f;
  }
};

// Turns an open descriptor into a handle. The object takes over `fd` before anything can fail, so
// a caller must not close it after an error from here.
WinResult<HANDLE> Publish(const Session& call, const ResolvedPath& rp, int fd,
                          const OpenRequest& req, bool is_folder, bool is_link) {
  auto object = std::make_shared<FileObject>();
  object->fd = sim::UniqueFd(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) return Fail(sim::WinErrorFromErrno(errno));
  object->path = rp.win.Text();
  object->host = rp.host;
  object->root_host = rp.root_host;
  // CreateFileW always adds these two, whatever the caller asked for.
  object->access = req.access | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
  object->share = req.share;
  // The identity comes from fstat on the descriptor, not from the earlier path lookup, so it names
  // the file that was really opened even if the path has changed since.
  object->dev = st.st_dev;
  object->ino = st.st_ino;
  object->volume_serial = sim::VolumeSerialOf(call.machine(), rp.win);
  object->is_folder = is_folder;
  object->is_link = is_link;
  // Only regular files and folders take the lock. A link's descriptor was opened with O_PATH, and
  // special files such as FIFOs or devices are left out too.
  if (!is_link && (is_folder || S_ISREG(st.st_mode))) {
    sim::LockAgainstDelete(object->fd.get(), object->access, object->share, is_folder);
  }
  return {sim::AddHandle(std::move(object)), 0};
}

// Opens a name that is already there. The order matters: disposition, link target, folder rules,
// access rights and sharing are settled first, and the host open, which may truncate, comes last.
WinResult<HANDLE> OpenExisting(const Session& call, const ResolvedPath& rp, const sim::Token& token,
                               const OpenRequest& req) {
  if (req.disposition == CREATE_NEW) return Fail(ERROR_FILE_EXISTS);
  // FILE_FLAG_OPEN_REPARSE_POINT matters only when the name itself is a link; on a plain file or
  // folder it changes nothing here.
  bool open_link = (req.flags & FILE_FLAG_OPEN_REPARSE_POINT) && rp.is_link();
  // Starts as the name's own lstat result and is replaced by the target's when a link is followed.
  // The folder test and CheckSharing below then look at the object that will be opened, not at the
  // link.
  struct stat st = rp.lst;
  if (rp.is_link() && !open_link) {
    if (::stat(rp.host.c_str(), &st) != 0) return Fail(ERROR_FILE_NOT_FOUND);  // a dangling link
    if (sim::TargetDeletePending(call.machine(), rp.host)) return Fail(ERROR_ACCESS_DENIED);
  }
  bool is_folder = !open_link && S_ISDIR(st.st_mode);
  // OPEN_EXISTING and OPEN_ALWAYS keep the contents.
  bool truncate = req.disposition == CREATE_ALWAYS || req.disposition == TRUNCATE_EXISTING;
  // A folder opens only with FILE_FLAG_BACKUP_SEMANTICS, and not with a truncating disposition
  // even then.
  if (is_folder && (!req.backup() || truncate)) return Fail(ERROR_ACCESS_DENIED);
  // Only TRUNCATE_EXISTING demands that the caller asked for FILE_WRITE_DATA. CREATE_ALWAYS with
  // GENERIC_READ gets past this line, but `need` then gains FILE_WRITE_DATA, so the token must
  // still hold that right.
  if (req.disposition == TRUNCATE_EXISTING && !(req.access & FILE_WRITE_DATA)) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // Truncating writes the file, so it is checked as a write; the handle
  // still gets only what was asked for.
  DWORD need = req.access != 0 ? req.access : FILE_READ_ATTRIBUTES;
  if (truncate) need |= FILE_WRITE_DATA;
  // A link itself carries no descriptor of its own to check.
  if (!open_link) {
    auto sd = sim::ReadSecurity(rp);
    if (!sd.ok()) return Fail(sd.error);
    if (!sim::AccessCheck(sd.value, token, need, req.backup())) return Fail(ERROR_ACCESS_DENIED);
  }
  // Before the host open: a refused open must not truncate.
  if (DWORD err = sim::CheckSharing(st, need, req.share)) return Fail(err);
  int oflags = O_CLOEXEC;
  if (open_link) {
    // O_PATH with O_NOFOLLOW yields a descriptor for the link itself; O_NOFOLLOW without O_PATH
    // would fail with ELOOP. Such a descriptor cannot read or write data, which is why ReadFile
    // and WriteFile turn links away.
    oflags |= O_PATH | O_NOFOLLOW;
  } else if (is_folder) {
    // The host refuses to open a directory for writing (EISDIR), so the descriptor is read-only
    // whatever was asked. The granted rights live in the object's access mask.
    oflags |= O_RDONLY | O_DIRECTORY;
  } else {
    oflags |= req.DataFlags() | (truncate ? O_TRUNC : 0);
  }
  int fd = ::open(rp.host.c_str(), oflags);
  if (fd < 0) return Fail(sim::WinErrorFromErrno(errno));
  return Publish(call, rp, fd, req, is_folder, open_link);
}

// Creates a file under a name that was free when resolved. CREATE_NEW, CREATE_ALWAYS and
// OPEN_ALWAYS get past the first test.
WinResult<HANDLE> CreateNew(const Session& call, const ResolvedPath& rp, const sim::Token& token,
                            const OpenRequest& req) {
  if (req.disposition == OPEN_EXISTING || req.disposition == TRUNCATE_EXISTING) {
    return Fail(ERROR_FILE_NOT_FOUND);
  }
  auto parent = sim::ReadParentSecurity(rp);
  if (!parent.ok()) return Fail(parent.error);
  // With no object yet to check, the right that counts is adding a file to the parent folder. The
  // same parent descriptor later supplies the new file's inherited entries.
  if (!sim::AccessCheck(parent.value, token, sim::FILE_ADD_FILE, false)) {
    return Fail(ERROR_ACCESS_DENIED);
  }
  // O_EXCL: the host refuses a name another process took meanwhile, even
  // one outside the machine lock.
  int fd = ::open(rp.host.c_str(), O_CREAT | O_EXCL | O_CLOEXEC | req.DataFlags(), 0644);
  if (fd < 0) return Fail(errno == EEXIST ? ERROR_FILE_EXISTS : sim::WinErrorFromErrno(errno));
  // The descriptor is stored before the handle exists. If that fails, the new file is closed and
  // removed, so a failed create does not leave a file behind that would block a second CREATE_NEW.
  if (DWORD err = sim::WriteSecurity(rp.host, sim::NewObjectSecurity(parent.value, false, token))) {
    ::close(fd);
    ::unlink(rp.host.c_str());
    return Fail(err);
  }
  // The creator gets what it asked for, whatever the new list says.
  return Publish(call, rp, fd, req, false, false);
}

}  // namespace

// Checks the arguments, resolves the path and then hands over to OpenExisting or CreateNew,
// depending on whether the name exists.
WinResult<HANDLE> CreateFileW(std::string_view path, DWORD desired_access, DWORD share_mode,
                              DWORD creation_disposition, DWORD flags_and_attributes) {
  Session call = sim::BeginCall("CreateFileW", path);
  if (call.error()) return Fail(call.error());
  // The dispositions run from CREATE_NEW (1) to TRUNCATE_EXISTING (5), so 0 and 6 both fail here.
  // The helpers rely on this and have no branch for other values.
  if (creation_disposition < CREATE_NEW || creation_disposition > TRUNCATE_EXISTING) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  // Tested before ResolvePath, because a console name is not a file path of the machine.
  if (sim::IsConsoleOutputName(path)) return sim::OpenConsoleOutput();
  auto rp = sim::ResolvePath(call.machine(), path);
  if (!rp.ok()) return Fail(rp.error);
  // A name that is going takes no new handle, nor a new object in its place.
  if (DWORD err = sim::SettleDeletePending(call.machine(), &rp.value)) return Fail(err);
  const sim::Token& token = sim::ProcessToken(call.machine());
  // Generic bits must be mapped before any check: later code tests specific bits such as
  // FILE_READ_DATA, which a raw GENERIC_READ does not contain.
  OpenRequest req{.access = sim::MapGenericFileRights(desired_access),
                  .share = share_mode,
                  .disposition = creation_disposition,
                  .flags = flags_and_attributes};
  return rp.value.exists ? OpenExisting(call, rp.value, token, req)
                         : CreateNew(call, rp.value, token, req);
}

WinResult<BY_HANDLE_FILE_INFORMATION> GetFileInformationByHandle(HANDLE file) {
  // The handle is looked up before the session begins because BeginCall takes its argument from
  // the object. The null test waits until after call.error(), so a session error wins over
  // ERROR_INVALID_HANDLE. The other handle calls keep this order.
  auto object = sim::FindHandleAs<FileObject>(file);
  Session call = sim::BeginCall("GetFileInformationByHandle", sim::FaultArgumentOf(object));
  if (call.error()) return {{}, call.error()};
  if (!object) return {{}, ERROR_INVALID_HANDLE};
  struct stat st {};
  // Fetched separately, since struct stat has no field for the creation time.
  std::uint64_t created = 0;
  if (sim::StatOpenObject(object->fd.get(), &st, &created) != 0) {
    return {{}, sim::WinErrorFromErrno(errno)};
  }
  BY_HANDLE_FILE_INFORMATION info;
  info.dwFileAttributes = sim::AttributesOf(object->host, st);
  info.ftCreationTime = created;
  info.ftLastAccessTime = sim::FileTimeOf(st.st_atim);
  info.ftLastWriteTime = sim::FileTimeOf(st.st_mtim);
  info.dwVolumeSerialNumber = object->volume_serial;
  // The host gives directories a size of their own, often 4096; anything but a regular file
  // reports 0 here.
  info.nFileSize = S_ISREG(st.st_mode) ? static_cast<std::uint64_t>(st.st_size) : 0;
  info.nNumberOfLinks = static_cast<DWORD>(st.st_nlink);
  info.nFileIndex = st.st_ino;
  return {info, 0};
}

DWORD SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS info_class,
                                 const FILE_DISPOSITION_INFO& info) {
  auto object = sim::FindHandleAs<FileObject>(file);
  Session call = sim::BeginCall("SetFileInformationByHandle", sim::FaultArgumentOf(object));
  if (call.error()) return call.error();
  if (!object) return ERROR_INVALID_HANDLE;
  if (info_class != FileDispositionInfo) return ERROR_INVALID_PARAMETER;
  // The right must have been granted when the handle was opened; the file's present descriptor is
  // not consulted.
  if (!(object->access & DELETE)) return ERROR_ACCESS_DENIED;
  // A host link can carry no mark.
  if (object->is_link) return ERROR_NOT_SUPPORTED;
  // A running program's file cannot be marked for deletion. Clearing a mark skips this test, and
  // so do folders.
  if (info.DeleteFile && !object->is_folder &&
      sim::IsRunningImage(call.machine(), object->dev, object->ino)) {
    return ERROR_ACCESS_DENIED;
  }
  return sim::SetDeletePending(call.machine(), *object, info.DeleteFile);
}

WinResult<DWORD> ReadFile(HANDLE file, std::span<char> buffer) {
  // Pipe ends are a different handle type and go to ReadPipe before this function begins a session
  // of its own.
  if (auto pipe = sim::FindHandleAs<sim::PipeEnd>(file)) return sim::ReadPipe(*pipe, buffer);
  auto object = sim::FindHandleAs<FileObject>(file);
  Session call = sim::BeginCall("ReadFile", sim::FaultArgumentOf(object));
  if (call.error()) return {0, call.error()};
  if (!object) return {0, ERROR_INVALID_HANDLE};
  if (object->is_folder || object->is_link) return {0, ERROR_INVALID_FUNCTION};
  if (!(object->access & FILE_READ_DATA)) return {0, ERROR_ACCESS_DENIED};
  // Keeps the count within both DWORD and ssize_t. A 3 GiB buffer receives at most 2147483647
  // bytes in one call.
  std::size_t want = std::min<std::size_t>(buffer.size(), 0x7FFFFFFF);
  for (;;) {
    ssize_t n = ::read(object->fd.get(), buffer.data(), want);
    // A short read is returned as it is, and the end of the file shows as success with 0 bytes.
    if (n >= 0) return {static_cast<DWORD>(n), 0};
    if (errno != EINTR) return {0, sim::WinErrorFromErrno(errno)};
  }
}

WinResult<DWORD> WriteFile(HANDLE file, std::string_view data) {
  auto object = sim::FindHandleAs<FileObject>(file);
  Session call = sim::BeginCall("WriteFile", sim::FaultArgumentOf(object));
  if (call.error()) return {0, call.error()};
  if (!object) return {0, ERROR_INVALID_HANDLE};
  if (object->is_folder || object->is_link) return {0, ERROR_INVALID_FUNCTION};
  if (!(object->access & kWriteRights)) return {0, ERROR_ACCESS_DENIED};
  // The count must fit a DWORD. Given 0x100000005 bytes, the call writes at most 0xFFFFFFFF and
  // reports success with that count, so the caller has to compare it with what it passed.
  data = data.substr(0, 0xFFFFFFFF);
  std::size_t done = 0;
  // The host may take fewer bytes than offered, so the loop goes on from `done`. Empty data makes
  // no host call and succeeds with 0.
  while (done < data.size()) {
    ssize_t n = ::write(object->fd.get(), data.data() + done, data.size() - done);
    if (n < 0 && errno == EINTR) continue;
    // Bytes written before the error stay in the file, so their count is returned along with the
    // error.
    if (n < 0) return {static_cast<DWORD>(done), sim::WinErrorFromErrno(errno)};
    done += static_cast<std::size_t>(n);
  }
  return {static_cast<DWORD>(done), 0};
}

DWORD FlushFileBuffers(HANDLE file) {
  auto object = sim::FindHandleAs<FileObject>(file);
  Session call = sim::BeginCall("FlushFileBuffers", sim::FaultArgumentOf(object));
  if (call.error()) return call.error();
  if (!object) return ERROR_INVALID_HANDLE;
  // A folder may be flushed without write rights, while a file needs one of the two. Links are
  // refused, as fsync does not work on an O_PATH descriptor.
  if (object->is_link || (!object->is_folder && !(object->access & kWriteRights))) {
    return ERROR_ACCESS_DENIED;
  }
  // The handle keeps the descriptor open: other calls need not wait for
  // the disk.
  call.Release();
  if (::fsync(object->fd.get()) != 0) return sim::WinErrorFromErrno(errno);
  return 0;
}

}  // namespace vx::win
