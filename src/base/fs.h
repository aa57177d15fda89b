// Files and folders for the system's own state files, over the Windows
// layer. Errors read "<op> <path>: <system message>" and keep the Windows
// error number for IsNotExist and friends.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "win/handles.h"

namespace vx::fs {

struct FileInfo {
  std::uint32_t attributes = 0;
  std::uint64_t size = 0;
  bool is_dir() const noexcept;
  // A symbolic link, junction or other reparse point (not followed).
  bool is_reparse_point() const noexcept;
};

// The object itself, links not followed.
Result<FileInfo> Stat(std::string_view path);
// Whether the error says the object (or a folder above it) does not exist.
bool IsNotExist(const Error& err);
bool IsExist(const Error& err);

// Reads a whole file; more than `max_bytes` is an error (code
// "file_too_large") rather than unbounded memory.
Result<std::string> ReadFile(std::string_view path,
                             std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max());

// The same for a file that must be one: a link (or other reparse point) is
// opened itself, never followed, and refused with a folder (code
// "not_regular_file"), so a link planted in its place reads nothing.
Result<std::string> ReadRegularFile(
    std::string_view path, std::uint64_t max_bytes = std::numeric_limits<std::uint64_t>::max());

// Creates the folder and any missing parents; an existing folder is fine.
Error MkdirAll(std::string_view path);
// Removes a file, or an empty folder.
Error Remove(std::string_view path);
// The same, with nothing there counting as done.
Error RemoveIfExists(std::string_view path);
// Moves with write-through; without `replace` an existing target is refused.
Error Rename(std::string_view from, std::string_view to, bool replace);

// An open file; closed on destruction when Close was not called.
class File {
 public:
  File() = default;
  File(win::UniqueHandle handle, std::string path)
      : h_(std::move(handle)), path_(std::move(path)) {}

  const std::string& path() const noexcept { return path_; }
  Error Write(std::string_view data);
  Error Sync();
  Error Close();

 private:
  win::UniqueHandle h_;
  std::string path_;
};

// Creates `path` for writing; fails if it exists.
Result<File> CreateExclusive(std::string_view path);
// Creates a new file in `dir` named `prefix` followed by random digits,
// exclusively (never opens a file that is already there).
Result<File> CreateTemp(std::string_view dir, std::string_view prefix);

}  // namespace vx::fs
