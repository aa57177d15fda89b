// Share modes, enforced among the handles of this process: an open that an
// open handle's share mode forbids, or whose own share mode forbids what an
// open handle does, fails with ERROR_SHARING_VIOLATION, as on Windows.
// Only read (FILE_READ_DATA, FILE_EXECUTE), write (FILE_WRITE_DATA,
// FILE_APPEND_DATA) and DELETE access take part: a handle for attributes or
// the descriptor alone neither checks nor blocks. Hard links are one file.
// Of other processes' handles only a refused FILE_SHARE_DELETE is seen: such
// a handle holds a shared host lock on its file (dropped by the host when
// the process dies, as Windows closes a dead process's handles), which a
// delete or rename probes for.
//
// A folder's handle refuses FILE_SHARE_DELETE whatever its access: no
// process may rename, move or remove a folder held so. (Windows refuses to
// rename a folder below which a handle is open; a chain of folders held
// down to an open file stands still either way.)
#pragma once

#include <sys/stat.h>

#include <string>

#include "win/types.h"

namespace vx::win::sim {

// 0, or ERROR_SHARING_VIOLATION when opening the host object `st` for
// `access` (generic rights mapped) with `share` conflicts with an open
// handle. The caller holds the session.
DWORD CheckSharing(const struct stat& st, DWORD access, DWORD share);

// Called for each new handle on a regular file or a folder: one that
// leaves out FILE_SHARE_DELETE and is a folder's or takes part in sharing
// takes the host lock on `fd`.
void LockAgainstDelete(int fd, DWORD access, DWORD share, bool folder);

// The same for deleting, renaming or removing the object: DeleteFileW,
// MoveFileExW and RemoveDirectoryW open it for DELETE, sharing everything,
// so they fail only when a handle, of any process, is open without
// FILE_SHARE_DELETE. `host` is the object's host path.
DWORD CheckDeleteSharing(const struct stat& st, const std::string& host);

}  // namespace vx::win::sim
