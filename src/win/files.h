// Files and folders: kernel32's file functions as the system calls them.
// Paths are Windows paths in UTF-8 ("C:\ProgramData\...").
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "win/types.h"

namespace vx::win {

// Access rights.
inline constexpr DWORD FILE_READ_DATA = 0x0001;
inline constexpr DWORD FILE_WRITE_DATA = 0x0002;
inline constexpr DWORD FILE_APPEND_DATA = 0x0004;
inline constexpr DWORD FILE_READ_ATTRIBUTES = 0x0080;
inline constexpr DWORD FILE_WRITE_ATTRIBUTES = 0x0100;
inline constexpr DWORD DELETE = 0x00010000;
inline constexpr DWORD READ_CONTROL = 0x00020000;
inline constexpr DWORD WRITE_DAC = 0x00040000;
inline constexpr DWORD WRITE_OWNER = 0x00080000;
inline constexpr DWORD SYNCHRONIZE = 0x00100000;
inline constexpr DWORD FILE_ALL_ACCESS = 0x001F01FF;
inline constexpr DWORD FILE_GENERIC_READ = 0x00120089;
inline constexpr DWORD FILE_GENERIC_WRITE = 0x00120116;
inline constexpr DWORD FILE_GENERIC_EXECUTE = 0x001200A0;
inline constexpr DWORD GENERIC_ALL = 0x10000000;
inline constexpr DWORD GENERIC_EXECUTE = 0x20000000;
inline constexpr DWORD GENERIC_WRITE = 0x40000000;
inline constexpr DWORD GENERIC_READ = 0x80000000;

// Share modes.
inline constexpr DWORD FILE_SHARE_READ = 1;
inline constexpr DWORD FILE_SHARE_WRITE = 2;
inline constexpr DWORD FILE_SHARE_DELETE = 4;

// Creation dispositions.
inline constexpr DWORD CREATE_NEW = 1;
inline constexpr DWORD CREATE_ALWAYS = 2;
inline constexpr DWORD OPEN_EXISTING = 3;
inline constexpr DWORD OPEN_ALWAYS = 4;
inline constexpr DWORD TRUNCATE_EXISTING = 5;

// Attributes and flags.
inline constexpr DWORD FILE_ATTRIBUTE_READONLY = 0x0001;
inline constexpr DWORD FILE_ATTRIBUTE_HIDDEN = 0x0002;
inline constexpr DWORD FILE_ATTRIBUTE_DIRECTORY = 0x0010;
inline constexpr DWORD FILE_ATTRIBUTE_ARCHIVE = 0x0020;
inline constexpr DWORD FILE_ATTRIBUTE_NORMAL = 0x0080;
inline constexpr DWORD FILE_ATTRIBUTE_REPARSE_POINT = 0x0400;
inline constexpr DWORD INVALID_FILE_ATTRIBUTES = 0xFFFFFFFF;
inline constexpr DWORD FILE_FLAG_OPEN_REPARSE_POINT = 0x00200000;
inline constexpr DWORD FILE_FLAG_BACKUP_SEMANTICS = 0x02000000;
inline constexpr DWORD FILE_FLAG_WRITE_THROUGH = 0x80000000;

// MoveFileExW flags.
inline constexpr DWORD MOVEFILE_REPLACE_EXISTING = 0x1;
inline constexpr DWORD MOVEFILE_COPY_ALLOWED = 0x2;
inline constexpr DWORD MOVEFILE_DELAY_UNTIL_REBOOT = 0x4;
inline constexpr DWORD MOVEFILE_WRITE_THROUGH = 0x8;

// FILETIME values are 100 ns ticks since 1601-01-01 UTC.
struct WIN32_FILE_ATTRIBUTE_DATA {
  DWORD dwFileAttributes = 0;
  std::uint64_t ftCreationTime = 0;
  std::uint64_t ftLastAccessTime = 0;
  std::uint64_t ftLastWriteTime = 0;
  std::uint64_t nFileSize = 0;
};

struct BY_HANDLE_FILE_INFORMATION {
  DWORD dwFileAttributes = 0;
  std::uint64_t ftCreationTime = 0;
  std::uint64_t ftLastAccessTime = 0;
  std::uint64_t ftLastWriteTime = 0;
  DWORD dwVolumeSerialNumber = 0;
  std::uint64_t nFileSize = 0;
  DWORD nNumberOfLinks = 0;
  std::uint64_t nFileIndex = 0;
};

// Does not follow a reparse point: a link reports its own attributes.
WinResult<DWORD> GetFileAttributesW(std::string_view path);
WinResult<WIN32_FILE_ATTRIBUTE_DATA> GetFileAttributesExW(std::string_view path);

// No security attributes and no template file: the system never passes
// them. New objects get the parent's inheritable entries (or the token's
// default list) and the token's default owner. An open that a handle
// already open on the file does not share (or whose own share mode leaves
// out what such a handle does) fails with ERROR_SHARING_VIOLATION; so do
// DeleteFileW, RemoveDirectoryW and MoveFileExW (for the file moved and the
// one it replaces) of a file open without FILE_SHARE_DELETE, and of a
// folder open without it whatever the handle's access. The simulated
// machine enforces share modes among the handles of the calling process,
// and across processes only for that refused FILE_SHARE_DELETE.
//
// A delete-pending file or folder (SetFileInformationByHandle) keeps its
// name until it goes, but every call that would open it by that name
// (CreateFileW, GetFileAttributesW, DeleteFileW, MoveFileExW, ...) fails
// with ERROR_ACCESS_DENIED, as does making a new object in its place.
WinResult<HANDLE> CreateFileW(std::string_view path, DWORD desired_access, DWORD share_mode,
                              DWORD creation_disposition, DWORD flags_and_attributes);
WinResult<BY_HANDLE_FILE_INFORMATION> GetFileInformationByHandle(HANDLE file);
// Bytes read; 0 at the end of the file.
WinResult<DWORD> ReadFile(HANDLE file, std::span<char> buffer);
// Bytes written.
WinResult<DWORD> WriteFile(HANDLE file, std::string_view data);
DWORD FlushFileBuffers(HANDLE file);

using FILE_INFO_BY_HANDLE_CLASS = DWORD;
inline constexpr FILE_INFO_BY_HANDLE_CLASS FileDispositionInfo = 4;

struct FILE_DISPOSITION_INFO {
  bool DeleteFile = false;
};

// The FileDispositionInfo class only (any other is ERROR_INVALID_PARAMETER).
// DeleteFile marks the object delete-pending: it goes when the last handle
// on it closes; false takes the mark back. The handle needs DELETE
// (ERROR_ACCESS_DENIED); a folder must be empty (ERROR_DIR_NOT_EMPTY); a
// running program's file is refused (ERROR_ACCESS_DENIED). The simulated
// machine cannot mark a link itself (ERROR_NOT_SUPPORTED), and its other
// processes' handles do not delay the deletion.
DWORD SetFileInformationByHandle(HANDLE file, FILE_INFO_BY_HANDLE_CLASS info_class,
                                 const FILE_DISPOSITION_INFO& info);

DWORD CreateDirectoryW(std::string_view path);
DWORD RemoveDirectoryW(std::string_view path);
// ERROR_ACCESS_DENIED for the program file of a running process (MoveFileExW
// does not replace one either).
DWORD DeleteFileW(std::string_view path);

// One entry of a folder listing.
struct WIN32_FIND_DATAW {
  DWORD dwFileAttributes = 0;
  std::uint64_t ftCreationTime = 0;
  std::uint64_t ftLastAccessTime = 0;
  std::uint64_t ftLastWriteTime = 0;
  std::uint64_t nFileSize = 0;
  std::string cFileName;
};

// Lists the folder named by `file_name` up to its last separator: the
// entries whose names match the last part ('*' and '?' wildcards, without
// regard to case), "." and ".." included below a root. Links are listed
// as links (REPARSE_POINT), not followed. The first entry goes to *data.
// ERROR_FILE_NOT_FOUND when nothing matches, ERROR_PATH_NOT_FOUND when the
// folder is missing, ERROR_DIRECTORY when it is a file. The handle is
// closed with FindClose, not CloseHandle.
WinResult<HANDLE> FindFirstFileW(std::string_view file_name, WIN32_FIND_DATAW* data);
// ERROR_NO_MORE_FILES after the last entry.
DWORD FindNextFileW(HANDLE find, WIN32_FIND_DATAW* data);
DWORD FindClose(HANDLE find);

// Without MOVEFILE_REPLACE_EXISTING an existing target is refused with
// ERROR_ALREADY_EXISTS; MOVEFILE_WRITE_THROUGH returns once the move is on
// disk. The object keeps its security descriptor.
//
// With MOVEFILE_DELAY_UNTIL_REBOOT (and at most MOVEFILE_REPLACE_EXISTING
// beside it) nothing moves now: the move, or with an empty target the
// deletion, is listed for the next start of Windows (the Session Manager's
// "PendingFileRenameOperations"), which needs an elevated token
// (ERROR_ACCESS_DENIED otherwise). A folder listed for deletion goes only
// if it is empty by then.
DWORD MoveFileExW(std::string_view existing, std::string_view target, DWORD flags);

// The folder for temporary files, as Windows derives it: the first of the
// variables TMP, TEMP and USERPROFILE that is set, else the Windows
// folder; always ending in a separator. Whether the folder exists is not
// checked.
WinResult<std::string> GetTempPathW();

}  // namespace vx::win
