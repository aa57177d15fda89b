// Files and folders marked for deletion through an open handle
// (SetFileInformationByHandle, FileDispositionInfo). The mark lives on the
// host object, in the extended attribute "user.vx.delete_pending", and names
// the process that set it, so every process of the machine sees the object
// as delete-pending: its name stays, but opening, deleting or renaming it
// fails with ERROR_ACCESS_DENIED, as on Windows.
//
// The object goes when the marking process closes its last handle on it.
// Handles other processes hold do not keep the name meanwhile (they keep
// the data, as host descriptors do), and only the name the closing handle
// was opened by goes. A mark whose process ended (or started afresh) is
// carried out by the next call that meets it, as Windows would have when
// the process's handles closed.
//
// A machine where no mark was ever set (a count in the lock file's store
// table, shared by every process) has none to look for: the look-ups cost
// no host call then.
#pragma once

#include "win/sim/core/path_resolver.h"
#include "win/sim/files/file_object.h"

namespace vx::win::sim {

inline constexpr const char* kDeletePendingAttribute = "user.vx.delete_pending";

// Marks (or, with `pending` false, unmarks) the object open as `file`; a
// folder that holds anything is refused with ERROR_DIR_NOT_EMPTY.
DWORD SetDeletePending(const Machine& m, const FileObject& file, bool pending);

// For a call that found `*rp`: ERROR_ACCESS_DENIED when the object itself
// (a link is not followed) is delete-pending; a stale mark is carried out
// here, and `*rp` then reads as missing. 0 otherwise.
DWORD SettleDeletePending(const Machine& m, ResolvedPath* rp);

// Whether the object a link leads to (host path `host`, followed) is
// delete-pending by a live process.
bool TargetDeletePending(const Machine& m, const std::string& host);

}  // namespace vx::win::sim
