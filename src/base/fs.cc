/*
 * Wraps the Windows file calls so that their failures become Errors naming the operation and path,
 * with the Windows number kept underneath. RemoveIfExists and CreateTemp decide by that number,
 * through IsNotExist and IsExist. Both read functions share ReadWithFlags, which opens the file,
 * checks the open handle when links are to be refused, and then reads up to the limit. New files
 * come from CreateExclusive, directly or through CreateTemp; the File is then written, synced and
 * closed, each step reporting its own failure.
 */
#include "base/fs.h"

#include <array>

#include "base/random.h"
#include "base/strcat.h"
#include "base/winpath.h"
#include "win/errors.h"
#include "win/files.h"

namespace vx::fs {
namespace {

Result<std::string> RandomSuffix() {
  auto bytes = RandomBytes(8);
  if (!bytes.ok()) return bytes.error();
  std::uint64_t v = 0;
  for (unsigned char c : *bytes) v = (v << 8) | c;
  // Keeps at most the last ten decimal digits, without padding: a value of 120'000'000'345 gives
  // "345".
  return StrCat(v % 10'000'000'000ULL);
}

Error PathError(std::string_view op, std::string_view path, win::DWORD code) {
  return Wrap(Win32Error(code), StrCat(op, " ", path));
}

}  // namespace

bool FileInfo::is_dir() const noexcept { return attributes & win::FILE_ATTRIBUTE_DIRECTORY; }
bool FileInfo::is_reparse_point() const noexcept {
  return attributes & win::FILE_ATTRIBUTE_REPARSE_POINT;
}

Result<FileInfo> Stat(std::string_view path) {
  auto r = win::GetFileAttributesExW(path);
  if (!r.ok()) return PathError("stat", path, r.error);
  return FileInfo{.attributes = r.value.dwFileAttributes, .size = r.value.nFileSize};
}

bool IsNotExist(const Error& err) {
  return IsWin32(err, win::ERROR_FILE_NOT_FOUND) || IsWin32(err, win::ERROR_PATH_NOT_FOUND);
}

bool IsExist(const Error& err) {
  return IsWin32(err, win::ERROR_ALREADY_EXISTS) || IsWin32(err, win::ERROR_FILE_EXISTS);
}

namespace {

Result<std::string> ReadOpenFile(win::UniqueHandle h, std::string_view path,
                                 std::uint64_t max_bytes) {
  std::string out;
  std::array<char, 64 * 1024> buf;
  for (;;) {
    auto n = win::ReadFile(h.get(), buf);
    if (!n.ok()) return PathError("read", path, n.error);
    if (n.value == 0) break;
    // Checked before appending, so the result never outgrows the limit. With a limit of 10, a file
    // of 10 bytes is returned and one of 11 is refused.
    if (out.size() + n.value > max_bytes) {
      return MakeError("file_too_large",
                       StrCat("read ", path, ": file is larger than ", max_bytes, " bytes"));
    }
    out.append(buf.data(), n.value);
  }
  return out;
}

Result<std::string> ReadWithFlags(std::string_view path, std::uint64_t max_bytes,
                                  win::DWORD flags) {
  // Sharing read, write and delete means this open handle does not stop others from writing,
  // renaming or deleting the file.
  auto opened =
      win::CreateFileW(path, win::GENERIC_READ,
                       win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE,
                       win::OPEN_EXISTING, flags);
  if (!opened.ok()) return PathError("open", path, opened.error);
  win::UniqueHandle h(opened.value);
  if (flags & win::FILE_FLAG_OPEN_REPARSE_POINT) {
    // What counts is the object now open, not what a look-up saw before.
    auto info = win::GetFileInformationByHandle(h.get());
    if (!info.ok()) return PathError("stat", path, info.error);
    if (info.value.dwFileAttributes &
        (win::FILE_ATTRIBUTE_REPARSE_POINT | win::FILE_ATTRIBUTE_DIRECTORY)) {
      return MakeError("not_regular_file", StrCat("read ", path, ": not a regular file"));
    }
  }
  return ReadOpenFile(std::move(h), path, max_bytes);
}

}  // namespace

Result<std::string> ReadFile(std::string_view path, std::uint64_t max_bytes) {
  return ReadWithFlags(path, max_bytes, win::FILE_ATTRIBUTE_NORMAL);
}

Result<std::string> ReadRegularFile(std::string_view path, std::uint64_t max_bytes) {
  return ReadWithFlags(path, max_bytes,
                       win::FILE_ATTRIBUTE_NORMAL | win::FILE_FLAG_OPEN_REPARSE_POINT);
}

Error MkdirAll(std::string_view path) {
  if (auto st = Stat(path); st.ok()) {
    if (st->is_dir()) return {};
    // No Windows call failed here; the number is supplied so that IsExist recognises the error.
    return PathError("mkdir", path, win::ERROR_ALREADY_EXISTS);
  }
  std::string parent = winpath::Dir(path);
  // A path that is its own parent ends the recursion.
  if (parent != path) {
    if (Error err = MkdirAll(parent)) return err;
  }
  if (win::DWORD code = win::CreateDirectoryW(path)) {
    // Made meanwhile by someone else: fine, if it is a folder.
    if (auto st = Stat(path); st.ok() && st->is_dir()) return {};
    return PathError("mkdir", path, code);
  }
  return {};
}

Error RemoveIfExists(std::string_view path) {
  Error err = Remove(path);
  // This also covers a missing parent folder, since IsNotExist accepts the path-not-found number
  // too.
  return IsNotExist(err) ? Error() : err;
}

Error Remove(std::string_view path) {
  win::DWORD code = win::DeleteFileW(path);
  if (code == 0) return {};
  // The file call goes first and the folder call second, so no look-up is needed beforehand to
  // learn which kind of object it is.
  win::DWORD dir_code = win::RemoveDirectoryW(path);
  if (dir_code == 0) return {};
  // Report the failure of the call that fits the object.
  auto attrs = win::GetFileAttributesW(path);
  // For a locked file, RemoveDirectoryW's complaint would hide the real reason. When the
  // attributes cannot be read, the DeleteFileW code is reported.
  bool is_dir = attrs.ok() && (attrs.value & win::FILE_ATTRIBUTE_DIRECTORY) &&
                !(attrs.value & win::FILE_ATTRIBUTE_REPARSE_POINT);
  return PathError("remove", path, is_dir ? dir_code : code);
}

Error Rename(std::string_view from, std::string_view to, bool replace) {
  win::DWORD flags = win::MOVEFILE_WRITE_THROUGH | (replace ? win::MOVEFILE_REPLACE_EXISTING : 0);
  if (win::DWORD code = win::MoveFileExW(from, to, flags)) {
    return Wrap(Win32Error(code), StrCat("rename ", from, " ", to));
  }
  return {};
}

Error File::Write(std::string_view data) {
  while (!data.empty()) {
    // A write may accept fewer bytes than offered. If 4 of 10 are taken, the view shrinks to the
    // other 6 and the loop goes on.
    auto n = win::WriteFile(h_.get(), data);
    if (!n.ok()) return PathError("write", path_, n.error);
    // Zero bytes without an error would repeat for ever, so lack of progress counts as failure.
    if (n.value == 0) return PathError("write", path_, win::ERROR_HANDLE_EOF);
    data.remove_prefix(n.value);
  }
  return {};
}

Error File::Sync() {
  if (win::DWORD code = win::FlushFileBuffers(h_.get())) return PathError("sync", path_, code);
  return {};
}

Error File::Close() {
  if (win::DWORD code = h_.Close()) return PathError("close", path_, code);
  return {};
}

Result<File> CreateExclusive(std::string_view path) {
  // CREATE_NEW makes the existence check and the creation one step, and share mode 0 keeps others
  // from opening the file while this handle is open.
  auto opened = win::CreateFileW(path, win::GENERIC_READ | win::GENERIC_WRITE, 0, win::CREATE_NEW,
                                 win::FILE_ATTRIBUTE_NORMAL);
  if (!opened.ok()) return PathError("open", path, opened.error);
  return File(win::UniqueHandle(opened.value), std::string(path));
}

Result<File> CreateTemp(std::string_view dir, std::string_view prefix) {
  // A name taken by someone else is simply skipped; anything else is final.
  for (int attempt = 0; attempt < 100; ++attempt) {
    auto suffix = RandomSuffix();
    if (!suffix.ok()) return suffix.error();
    std::string path = winpath::Join(dir, StrCat(prefix, *suffix));
    auto file = CreateExclusive(path);
    // IsExist finds the Windows number beneath the "open" wrap, so only a name collision leads to
    // another attempt.
    if (file.ok() || !IsExist(file.error())) return file;
  }
  // Not an "exists" error: the caller's target was never in question.
  return MakeError(StrCat("create temporary file in ", dir, ": no free name"));
}

}  // namespace vx::fs
