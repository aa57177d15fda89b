// The engine spool: every engine event the service has not acknowledged,
// kept in "telemetry-spool.json" in the data folder so that it survives a
// failed upload, an exit and a crash.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "telemetry/event_record.h"

namespace vx::telemetry {

struct ReporterCore;

inline constexpr const char* kSpoolFileName = "telemetry-spool.json";

// ProgramData (as set, when not empty), else the user's local application
// data folder, joined with the data folder and the spool file's name; ""
// when neither is set (then nothing is spooled).
std::string DefaultSpoolPath();

// The events to replay from the spool at `path`, oldest first, at most the
// newest kMaxBufferedEvents. Never fails.
std::vector<Event> LoadSpool(std::string_view path);

// Writes the reporter's spool list to its spool file. The reporter's lock
// is held, so two writes never overlap.
Error PersistSpoolLocked(ReporterCore& core);

}  // namespace vx::telemetry
