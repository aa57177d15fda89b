// The engine spool: every engine event the service has not acknowledged,
// kept in "telemetry-spool.json" in the data folder so that it survives a
// failed upload, an exit and a crash. Beside it, "telemetry-spool.json.bak"
// holds the file's previous valid content; a file that cannot be read or
// decoded is moved aside as "<name>.corrupt-<unix ns>", never deleted.
#pragma once

#include <chrono>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "telemetry/event_record.h"

namespace vx::telemetry {

struct ReporterCore;

inline constexpr const char* kSpoolFileName = "telemetry-spool.json";

// An event of the spool list with its JSON form, made once: every write of
// the spool file writes every event again.
struct SpoolEntry {
  explicit SpoolEntry(Event e) : event(std::move(e)), json(EncodeEvent(event)) {}
  Event event;
  std::string json;
};

// The spool file's content for `spool`: a JSON array of its events.
std::string EncodeSpool(const std::deque<SpoolEntry>& spool);

// ProgramData (as set, when not empty), else the user's local application
// data folder, joined with the data folder and the spool file's name; ""
// when neither is set (then nothing is spooled).
std::string DefaultSpoolPath();

struct LoadedSpool {
  // The events to replay, oldest first, at most the newest
  // kMaxBufferedEvents.
  std::vector<Event> events;
  // What the spool file now holds, when it is a valid spool.
  std::optional<std::string> file_bytes;
};

// Reads the spool at `path`. Never fails: a damaged spool file is moved
// aside and the backup tried (and the spool file rebuilt from it); a
// damaged backup is moved aside too (named for `now`). Temporary files of
// writes a crash cut short are swept first.
LoadedSpool LoadSpool(std::string_view path, std::chrono::system_clock::time_point now);

// Writes the reporter's spool list to its spool file, first copying the
// file's current content to the backup when that content is valid; an
// empty list removes both files. The reporter's lock is held, so two
// writes never overlap. The file is read each time; what this reporter
// last read or wrote only spares decoding it again.
Error PersistSpoolLocked(ReporterCore& core);

// `spool` without one entry per sent event, entries compared by their
// whole JSON form; the order stays.
std::deque<SpoolEntry> SubtractEvents(std::deque<SpoolEntry> spool, const std::vector<Event>& sent);

}  // namespace vx::telemetry
