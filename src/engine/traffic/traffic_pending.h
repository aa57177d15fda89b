// The pending-usage file: the one usage report that is written before it is
// sent and kept until the service acknowledges it, so that a crash, a
// failed send or a lost acknowledgement neither loses usage nor counts it
// twice. One file per mode, "traffic-pending-<mode>.json" in the data
// folder, private to SYSTEM and Administrators.
//
// A record is never overwritten by the write that creates it (a no-replace
// move), and the file changes only after an acknowledgement (a replacing
// move of the next piece, or the delete). A record that can never pass is
// moved aside under another name, never rewritten or deleted.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "base/result.h"
#include "engine/prepared.h"

namespace vx::engine {

// The most one report carries; a larger growth goes in pieces.
inline constexpr int64_t kMaxReportBytes = int64_t{1} << 30;
inline constexpr int kTrafficPendingSchema = 1;
inline constexpr std::string_view kTrafficTempPrefix = "traffic-pending.tmp-";
inline constexpr std::string_view kLegacyTrafficPendingName = "traffic-pending.json";

// Codes of the failures below (their texts are the stable part; codes let
// callers branch).
inline constexpr std::string_view kPendingPathUnavailable = "traffic_pending_path_unavailable";
inline constexpr std::string_view kPendingCorrupt = "traffic_pending_corrupt";
inline constexpr std::string_view kPendingIdentityMismatch = "traffic_pending_identity_mismatch";
inline constexpr std::string_view kPredecessorCredentialUnavailable =
    "traffic_predecessor_credential_unavailable";
inline constexpr std::string_view kPredecessorModeUnsupported =
    "traffic_predecessor_mode_unsupported";

struct TrafficPending {
  int version = 0;  // "schema_version": always 1
  std::string machine_id;
  std::string app_version;
  std::string mode;
  std::string session_id;  // 32 lower-case hex digits: the accounting that made it
  std::string request_id;  // 32 lower-case hex digits, new for every piece
  int64_t bytes = 0;       // 1 to kMaxReportBytes
  int64_t remaining_bytes = 0;

  friend bool operator==(const TrafficPending&, const TrafficPending&) = default;
};

// Compact JSON in the record's key order, "remaining_bytes" left out at 0,
// no final line feed.
std::string EncodeTrafficPending(const TrafficPending& record);
// Any JSON object: unknown keys ignored, missing (or null) keys zero; a
// key of the wrong type, or anything but an object, is an error.
Result<TrafficPending> DecodeTrafficPending(std::string_view text);

// The file of `mode` ("wifi" or "engine" only) under ProgramData, else the
// user's cache folder; nothing when neither is known or for another mode.
std::optional<std::string> DefaultTrafficPendingPath(std::string_view mode);

// "traffic pending identity mismatch; journal left unchanged" unless the
// record is of schema 1, this machine, version and mode, has both
// identifiers and bytes in range.
Error ValidateTrafficPendingIdentity(const std::optional<TrafficPending>& record,
                                     std::string_view machine_id, std::string_view version,
                                     std::string_view mode);
// At start: as above but any app version passes the identity; a record of
// another version passes only in mode "wifi" with a replay token for it.
Error ValidateTrafficPendingForStartup(const std::optional<TrafficPending>& record,
                                       std::string_view machine_id, std::string_view version,
                                       std::string_view mode, const ReplayTokens& tokens);

// The earlier versions whose records the service still takes back with a
// replay token.
bool IsReplayableVersion(std::string_view version);

// What a load found: a record, an error, or both (a migrated record whose
// legacy file could not be removed; a legacy record that failed its
// validation). `source` is the file the record or the failure concerns.
struct PendingLoad {
  std::optional<TrafficPending> record;
  Error error;
  std::string source;
};

// Secures the file, then reads and decodes it; an absent file is no record.
PendingLoad LoadTrafficPending(std::string_view path);
// The mode's file; else a legacy "traffic-pending.json" of this mode,
// validated and moved into the mode's file once.
PendingLoad LoadTrafficPendingForMode(std::string_view path, std::string_view machine_id,
                                      std::string_view version, std::string_view mode,
                                      const ReplayTokens& tokens);

// Writes through a private temporary file; Persist never replaces a file
// that is there (nor one that appears meanwhile), Replace does. The file is
// secured after the move; `*placed` tells whether the record reached the
// path, which it has also when only that last step failed.
Error PersistTrafficPending(std::string_view path, const std::optional<TrafficPending>& record,
                            bool* placed = nullptr);
Error ReplaceTrafficPending(std::string_view path, const std::optional<TrafficPending>& record);
// Deletes the file; an absent one is no error.
Error ClearTrafficPending(std::string_view path);

// The name a file of `mode` gets when it is moved aside at `now`:
// "traffic-pending-<mode>.unusable-<yyyymmddThhmmssZ>.json" beside it.
std::string UnusableTrafficPendingPath(std::string_view path, std::string_view mode,
                                       std::chrono::system_clock::time_point now);
// Renames `path` to `aside` (never replacing) and secures it there.
Error MoveTrafficPendingAside(std::string_view path, std::string_view aside);

}  // namespace vx::engine
