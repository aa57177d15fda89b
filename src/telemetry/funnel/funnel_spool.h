// The funnel spool: funnel records not yet acknowledged, kept in
// "funnel-spool.json" beside the engine spool so that they survive a failed
// upload, an exit and a crash. Like the engine spool it keeps its previous
// valid content in "<name>.bak" and moves a file it cannot read aside as
// "<name>.corrupt-<unix ns>".
#pragma once

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "telemetry/funnel/funnel_event.h"

namespace vx::telemetry {

struct FunnelState;
struct ReporterCore;

inline constexpr const char* kFunnelSpoolFileName = "funnel-spool.json";

// "funnel-spool.json" in the folder of the engine spool; "" for none.
std::string DefaultFunnelSpoolPath(std::string_view engine_spool_path);

struct FunnelSpoolContent {
  FunnelQueue records;  // valid, oldest first
  size_t dropped = 0;   // elements that did not decode or validate
};

// A spool file's bytes: a JSON array of records. An element that does not
// decode strictly or fails the upload checks is dropped (and counted); a
// document that is not an array is an error.
Result<FunnelSpoolContent> DecodeFunnelSpool(std::string_view bytes);

// The file at `path`, protected before it is read, decoded. A missing file
// is an error fs::IsNotExist tells.
Result<FunnelSpoolContent> ReadValidFunnelSpool(std::string_view path);

// Writes `records` to `path` with the protected atomic write; an empty list
// removes the file (a missing one is no error).
Error RewriteFunnelSpool(std::string_view path, const FunnelQueue& records);

// The records to replay from the spool at `path` (else its backup, which
// then rebuilds the spool), at most the newest kMaxFunnelEvents. Never
// fails: a damaged file is moved aside (named for `now`). Temporary files
// of writes a crash cut short are swept first.
FunnelQueue LoadFunnelSpool(std::string_view path, std::chrono::system_clock::time_point now);

// Fills the funnel queue and spool list from the funnel spool file and
// returns how many records were loaded. Never fails.
size_t LoadFunnelSpool(FunnelState& funnel, std::chrono::system_clock::time_point now);

// A spool file's content, and the backup it makes: the records it holds
// that pass the upload checks, "" when none does.
struct FunnelSpoolTexts {
  std::string bytes;
  std::string backup;
};

// Both texts of `records` in one pass.
FunnelSpoolTexts EncodeFunnelSpoolTexts(const FunnelQueue& records);

// Writes the reporter's funnel spool list to its file, first copying the
// file's current valid content to the backup; an empty list removes both.
// The reporter's lock is held.
Error PersistFunnelSpoolLocked(ReporterCore& core);

}  // namespace vx::telemetry
