// The protected atomic write of the reporter's files: a temporary file in
// the target's folder, protected to SYSTEM and Administrators, flushed,
// moved over the target with replace and write-through, protected again.
// Shared by the engine spool, its backup and the funnel spool.
#pragma once

#include <string_view>

#include "base/error.h"

namespace vx::telemetry {

// Makes the folder when missing and protects it first. On any failure
// before the move the temporary file is removed and the target left as it
// was; a failure to protect the moved file leaves it in place.
Error AtomicWriteFile(std::string_view path, std::string_view data);

}  // namespace vx::telemetry
