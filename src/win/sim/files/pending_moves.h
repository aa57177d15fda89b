// Moves and deletions Windows carries out at its next start, kept where
// Windows keeps them: the value "PendingFileRenameOperations" (REG_MULTI_SZ)
// of the Session Manager key, pairs of a source ("\??\C:\...") and a
// target ("" to delete, "!" in front to replace an existing one).
#pragma once

#include <string_view>

#include "win/sim/core/machine.h"
#include "win/types.h"

namespace vx::win::sim {

inline constexpr std::string_view kSessionManagerKey =
    "HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Control\\Session Manager";
inline constexpr std::string_view kPendingRenames = "PendingFileRenameOperations";

// Appends one operation; the caller holds the session. ERROR_ACCESS_DENIED
// without an elevated token (the value is the machine's).
DWORD AppendPendingMove(const Machine& m, std::string_view source, std::string_view target,
                        bool replace);

}  // namespace vx::win::sim
