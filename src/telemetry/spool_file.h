// Reading a spool file, and moving a damaged one aside.
#pragma once

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "telemetry/event_record.h"

namespace vx::telemetry {

inline constexpr std::string_view kBackupSuffix = ".bak";
inline constexpr std::string_view kCorruptInfix = ".corrupt-";

struct SpoolContent {
  std::string bytes;  // the file as read
  std::vector<Event> events;
};

// The bytes of the file at `path`, protected before it is read (so a link
// or a file with several names is refused; that refusal wrapped as
// `secure_failure`). A missing file is an error fs::IsNotExist tells.
Result<std::string> ReadProtectedFile(std::string_view path, std::string_view secure_failure);

// The file at `path`, read as ReadProtectedFile reads it, decoded as an
// array of events.
Result<SpoolContent> ReadValidSpool(std::string_view path);

// Removes the temporary files that writes of the spool at `path`, or of its
// backup, cut short by a crash left behind (never one a live writer holds).
void SweepSpoolTemps(std::string_view path);

// Renames a damaged file to its name + ".corrupt-" + the Unix time of
// `now` (the reporter's wall clock) in nanoseconds (never over an existing
// file, never deleting anything) and prints what happened.
void IsolateCorrupt(std::string_view path, const Error& cause,
                    std::chrono::system_clock::time_point now);

}  // namespace vx::telemetry
