/*
 * Carries a log write through its steps on disk: making room in the target, adding the line and
 * trimming the folder. The steps share no state in memory; each looks at the files afresh.
 * AppendLine does not look at the size, so RotateIfFull has to run before it for the file limit to
 * hold. Protection is left to the caller's SecureFn, and its failure fails the step.
 */
#include "clientlog/log_files.h"

#include <algorithm>
#include <vector>

#include "base/folder_listing.h"
#include "base/fs.h"
#include "base/strcat.h"
#include "base/winpath.h"
#include "clientlog/errors.h"
#include "clientlog/log_paths.h"
#include "win/errors.h"
#include "win/files.h"
#include "win/handles.h"

namespace vx::clientlog {
namespace {

// Append-only data access: every write lands at the end, whoever else
// appends. The reparse flag opens a link itself instead of its target, so
// that a link planted in a user-writable fallback folder is refused rather
// than followed by an elevated writer.
constexpr win::DWORD kAppendAccess =
    win::FILE_APPEND_DATA | win::FILE_READ_ATTRIBUTES | win::SYNCHRONIZE;
constexpr win::DWORD kOpenFlags = win::FILE_ATTRIBUTE_NORMAL | win::FILE_FLAG_OPEN_REPARSE_POINT;

Error PathError(std::string_view op, std::string_view path, win::DWORD code) {
  return Wrap(Win32Error(code), StrCat(op, " ", path));
}

Error NotRegularFile() {
  return MakeError(kNotRegularFile, "client log path is not a regular file");
}

// A file that is already gone is as good as removed; another process may have been quicker.
bool RemovedOrMissing(const Error& err) { return !err || fs::IsNotExist(err); }

struct OpenedLog {
  win::UniqueHandle handle;
  bool created = false;
};

// Creating exclusively first tells whether this write made the file.
Result<OpenedLog> OpenForAppend(const std::string& target) {
  // Others may open the file for reading only while this handle lives; an attempt to open it for
  // writing or deletion fails.
  auto made =
      win::CreateFileW(target, kAppendAccess, win::FILE_SHARE_READ, win::CREATE_NEW, kOpenFlags);
  if (made.ok()) return OpenedLog{win::UniqueHandle(made.value), true};
  // Only a name that is already taken leads to the second open; any other failure is final.
  if (made.error != win::ERROR_FILE_EXISTS && made.error != win::ERROR_ALREADY_EXISTS) {
    return PathError("open", target, made.error);
  }
  auto existing =
      win::CreateFileW(target, kAppendAccess, win::FILE_SHARE_READ, win::OPEN_EXISTING, kOpenFlags);
  if (!existing.ok()) return PathError("open", target, existing.error);
  return OpenedLog{win::UniqueHandle(existing.value), false};
}

// Closes the handle first: Windows removes no file that is still open.
void Discard(OpenedLog& log, const std::string& target) {
  (void)log.handle.Close();
  // A file that existed before holds earlier lines, so it stays.
  if (log.created) (void)fs::Remove(target);
}

// A candidate for removal as the listing saw it; `size` lets the running total be lowered without
// listing again.
struct LogFile {
  std::string path;
  uint64_t size = 0;
  uint64_t last_write = 0;
};

}  // namespace

Error RotateIfFull(const std::string& target, uint64_t line_bytes, uint64_t max_file_bytes,
                   const SecureFn& secure) {
  auto st = fs::Stat(target);
  if (!st.ok()) return fs::IsNotExist(st.error()) ? Error() : st.error();
  if (st->is_dir() || st->is_reparse_point()) return NotRegularFile();
  // The first test stops a huge size whose sum wraps round from passing as small. With a limit of
  // 1000, a file of 900 bytes still takes a line of 100 and is rotated for one of 101.
  if (st->size <= max_file_bytes && st->size + line_bytes <= max_file_bytes) return {};

  const std::string rotated = StrCat(target, kRotatedSuffix);
  if (Error err = fs::Remove(rotated); !RemovedOrMissing(err)) return err;
  // Replacing covers an old ".1" file that reappears after the removal above.
  if (Error err = fs::Rename(target, rotated, /*replace=*/true)) return err;
  // A rotated file that cannot be protected is given up with its lines rather than kept
  // unprotected.
  if (Error err = secure(rotated)) {
    (void)fs::Remove(rotated);
    return Wrap(err, "secure rotated client log");
  }
  return {};
}

Error AppendLine(const std::string& target, std::string_view line, const SecureFn& secure) {
  auto opened = OpenForAppend(target);
  if (!opened.ok()) return opened.error();
  OpenedLog& log = *opened;

  // The name may have been swapped for a link or a folder after the look-up
  // before rotation: what counts is the object now open.
  auto info = win::GetFileInformationByHandle(log.handle.get());
  if (!info.ok()) {
    Discard(log, target);
    return PathError("stat", target, info.error);
  }
  if (info.value.dwFileAttributes &
      (win::FILE_ATTRIBUTE_REPARSE_POINT | win::FILE_ATTRIBUTE_DIRECTORY)) {
    Discard(log, target);
    return NotRegularFile();
  }
  // This works by name, but the open handle does not share deletion, so the file cannot be renamed
  // away or removed in between.
  if (Error err = secure(target)) {
    Discard(log, target);
    return Wrap(err, "secure client log file");
  }

  // From here part of the line may be in the file, so nothing is undone. Flush and close run even
  // after a failed write, and the first error is the one returned.
  Error first;
  auto written = win::WriteFile(log.handle.get(), line);
  if (!written.ok()) {
    first = PathError("write", target, written.error);
  } else if (written.value < line.size()) {
    first = MakeError(kShortWrite, "short client log write");
  }
  if (win::DWORD code = win::FlushFileBuffers(log.handle.get()); code && !first) {
    first = PathError("sync", target, code);
  }
  if (win::DWORD code = log.handle.Close(); code && !first)
    first = PathError("close", target, code);
  return first;
}

Error EnforceLimits(std::string_view dir, const std::string& current, const FolderLimits& limits) {
  auto entries = fs::ListFolder(dir);
  if (!entries.ok()) return entries.error();
  std::vector<LogFile> files;
  uint64_t total = 0;
  for (const fs::FolderEntry& e : *entries) {
    if (!IsLogFileName(e.name)) continue;
    // One folder or link bearing a log's name ends the pass before anything has been removed.
    if (!e.is_regular()) {
      return MakeError(kCandidateNotRegular, "client log candidate is not regular");
    }
    files.push_back({winpath::Join(dir, e.name), e.size, e.last_write});
    total += e.size;
  }
  std::sort(files.begin(), files.end(), [](const LogFile& a, const LogFile& b) {
    if (a.last_write != b.last_write) return a.last_write < b.last_write;
    return a.path < b.path;
  });

  // The list is never empty inside the loop: without files the total is 0 and neither test holds.
  while (files.size() > limits.max_files || total > limits.max_total_bytes) {
    // When the current log sorts first, the next oldest goes instead: with current, a, b and a
    // limit of 2 files, a is removed. Paths are compared as text, so `current` must be spelled as
    // Join builds it above.
    size_t victim = files[0].path == current && files.size() >= 2 ? 1 : 0;
    if (files[victim].path == current) break;
    if (Error err = fs::Remove(files[victim].path); !RemovedOrMissing(err)) return err;
    total -= files[victim].size;
    files.erase(files.begin() + static_cast<std::ptrdiff_t>(victim));
  }
  return {};
}

}  // namespace vx::clientlog
