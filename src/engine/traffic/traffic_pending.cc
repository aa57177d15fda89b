/*
 * Keeps the one traffic report still owed in a JSON file per mode, so that it survives the end of
 * the process. Loading looks at the mode's own file first and otherwise takes over a record from
 * the older shared file when it fits. Writing goes through a temporary copy and an atomic move,
 * with the folder, the copy and the final file each secured. Decoding accepts incomplete records,
 * so the Validate functions must pass a record before it is sent. A record that cannot be used is
 * renamed, not deleted.
 */
#include "engine/traffic/traffic_pending.h"

#include <array>
#include <cstdio>

#include "base/atomic_file.h"
#include "base/environment.h"
#include "base/fs.h"
#include "base/journal_file.h"
#include "base/json.h"
#include "base/product.h"
#include "base/strcat.h"
#include "base/winpath.h"
#include "winprivate/secure_admin_system_path.h"

namespace vx::engine {
namespace {

// How the shared journal steps name and sweep this file's temporary copies.
constexpr JournalFile kPendingFile{.file_name = "traffic-pending",
                                   .temp_name = JournalTempName::kRandom,
                                   .temp_prefix = kTrafficTempPrefix};

// The match is exact. A missing token for one of these versions is treated as a failure that may
// pass, so the record stays in place; for another version the accounting moves the file aside.
constexpr std::array<std::string_view, 4> kReplayableVersions = {"1.9.1", "1.9.2", "1.9.3",
                                                                 "1.9.4"};

Error PathUnavailable() {
  return MakeError(kPendingPathUnavailable, "traffic pending path unavailable");
}

Error IdentityMismatch() {
  return MakeError(kPendingIdentityMismatch,
                   "traffic pending identity mismatch; journal left unchanged");
}

// Checks only what a record must satisfy by itself; the callers compare machine, version and mode.
// At least one byte is required, so a record whose bytes are 0 is refused, while remaining_bytes
// may be 0 for the last piece.
bool InRange(const TrafficPending& r) {
  return r.version == kTrafficPendingSchema && !r.session_id.empty() && !r.request_id.empty() &&
         r.bytes >= 1 && r.bytes <= kMaxReportBytes && r.remaining_bytes >= 0;
}

// The shared write behind Persist and Replace. The folder is secured before the file is written
// into it. An error with *placed true means that the new record is already at its path and only
// securing it failed; with *placed false the write did not report success.
Error WriteTrafficPending(std::string_view path, const std::optional<TrafficPending>& record,
                          bool replace, bool* placed) {
  if (placed != nullptr) *placed = false;
  if (path.empty() || !record)
    return MakeError("invalid_traffic_pending", "invalid traffic pending");
  const std::string data = EncodeTrafficPending(*record);
  const std::string dir = winpath::Dir(path);
  if (Error err = fs::MkdirAll(dir)) return Wrap(err, "secure traffic pending directory");
  if (Error err = winprivate::SecureAdminSystemPath(dir)) {
    return Wrap(err, "secure traffic pending directory");
  }
  fs::AtomicWriteOptions options{.replace = replace,
                                 .temp_prefix = std::string(kTrafficTempPrefix)};
  options.on_temp_created = [](std::string_view temp) {
    return Wrap(winprivate::SecureAdminSystemPath(temp), "secure traffic pending temporary file");
  };
  if (Error err = fs::WriteFileAtomic(path, data, options)) return err;
  // Set before the last securing step, so that the caller learns the file is there even when that
  // step fails.
  if (placed != nullptr) *placed = true;
  return winprivate::SecureAdminSystemPath(path);
}

}  // namespace

std::string EncodeTrafficPending(const TrafficPending& r) {
  nlohmann::ordered_json doc = nlohmann::ordered_json::object();
  doc["schema_version"] = r.version;
  doc["machine_id"] = r.machine_id;
  doc["app_version"] = r.app_version;
  doc["mode"] = r.mode;
  doc["session_id"] = r.session_id;
  doc["request_id"] = r.request_id;
  doc["bytes"] = r.bytes;
  // Left out when 0; the decoder then keeps the field's default.
  if (r.remaining_bytes != 0) doc["remaining_bytes"] = r.remaining_bytes;
  return DumpJson(doc);
}

// Succeeds for text that is valid JSON with fields of the right type, even if some are missing:
// those keep their defaults and unknown ones are ignored. Success therefore does not mean the
// record can be sent.
Result<TrafficPending> DecodeTrafficPending(std::string_view text) {
  Result<nlohmann::json> doc = ParseJson(text);
  if (!doc.ok()) return doc.error();
  TrafficPending r;
  // A bare JSON null is not an error but gives a default record, left for the validation to judge.
  if (doc->is_null()) return r;
  JsonObjectReader reader(*doc,
                          {"schema_version", "machine_id", "app_version", "mode", "session_id",
                           "request_id", "bytes", "remaining_bytes"},
                          "", {.null_is_absent = true, .ignore_unknown_fields = true});
  reader.OptionalInt("schema_version", &r.version);
  reader.OptionalString("machine_id", &r.machine_id);
  reader.OptionalString("app_version", &r.app_version);
  reader.OptionalString("mode", &r.mode);
  reader.OptionalString("session_id", &r.session_id);
  reader.OptionalString("request_id", &r.request_id);
  reader.OptionalInt("bytes", &r.bytes);
  reader.OptionalInt("remaining_bytes", &r.remaining_bytes);
  if (!reader.ok()) return reader.error();
  return r;
}

// ProgramData is preferred and LOCALAPPDATA is used only when it is empty. Mode "wifi" gives
// traffic-pending-wifi.json in the data folder; a mode other than "wifi" and "engine" has no file.
std::optional<std::string> DefaultTrafficPendingPath(std::string_view mode) {
  std::string base = EnvironmentValue("ProgramData");
  if (base.empty()) base = EnvironmentValue("LOCALAPPDATA");
  if (base.empty()) return std::nullopt;
  if (mode != "wifi" && mode != "engine") return std::nullopt;
  return winpath::Join(base, kDataFolderName, StrCat("traffic-pending-", mode, ".json"));
}

bool IsReplayableVersion(std::string_view version) {
  for (std::string_view v : kReplayableVersions) {
    if (v == version) return true;
  }
  return false;
}

// The strict check made before each send: the version must be exactly the one the report goes out
// under, which for a replay is the old version.
Error ValidateTrafficPendingIdentity(const std::optional<TrafficPending>& record,
                                     std::string_view machine_id, std::string_view version,
                                     std::string_view mode) {
  if (!record || !InRange(*record) || record->machine_id != machine_id ||
      record->app_version != version || record->mode != mode) {
    return IdentityMismatch();
  }
  return {};
}

// Looser than the identity check, since the version may differ. A record of this version passes
// without a token; one of another version passes only in mode "wifi" with a non-empty token for
// that version. The separate error codes matter, because the accounting decides by them whether to
// keep the file or move it aside.
Error ValidateTrafficPendingForStartup(const std::optional<TrafficPending>& record,
                                       std::string_view machine_id, std::string_view version,
                                       std::string_view mode, const ReplayTokens& tokens) {
  if (!record || !InRange(*record) || record->machine_id != machine_id ||
      record->app_version.empty() || record->mode != mode) {
    return IdentityMismatch();
  }
  if (record->app_version == version) return {};
  if (mode == "wifi") {
    auto token = tokens.find(record->app_version);
    if (token != tokens.end() && !token->second.empty()) return {};
    return MakeError(kPredecessorCredentialUnavailable,
                     "traffic predecessor replay credential unavailable; journal left unchanged");
  }
  return MakeError(kPredecessorModeUnsupported,
                   "traffic predecessor mode unsupported; journal left unchanged");
}

// A missing file is the normal case and gives neither record nor error, only the source. Text that
// does not decode gets the corrupt code, which lets the accounting move the file aside, while
// other read errors keep their own code.
PendingLoad LoadTrafficPending(std::string_view path) {
  PendingLoad out{.source = std::string(path)};
  if (path.empty()) {
    out.error = PathUnavailable();
    return out;
  }
  // Before the file is looked at: a writer killed before its move left a
  // temporary copy and no file.
  (void)fs::RemoveStaleTemps(winpath::Dir(path), kTrafficTempPrefix);
  // This is the first step that touches the file itself, so it also tells whether the file exists.
  if (Error err = winprivate::SecureAdminSystemPath(path)) {
    if (!fs::IsNotExist(err)) out.error = Wrap(err, "secure traffic pending before read");
    return out;
  }
  JournalText read = ReadJournalText(kPendingFile, path);
  if (!read.text) {
    // A file past the journal cap is no record of ours: it reads as one
    // that does not decode.
    out.error = HasCode(read.error, "file_too_large")
                    ? WrapCode(kPendingCorrupt, read.error, "traffic pending corrupt")
                    : read.error;
    return out;
  }
  Result<TrafficPending> record = DecodeTrafficPending(*read.text);
  if (!record.ok()) {
    out.error = WrapCode(kPendingCorrupt, record.error(), "traffic pending corrupt");
    return out;
  }
  out.record = std::move(*record);
  return out;
}

// The mode's own file wins whenever it holds a record or fails to load. The source returned names
// the file that the record or error concerns, so that a later move aside takes the right one.
PendingLoad LoadTrafficPendingForMode(std::string_view path, std::string_view machine_id,
                                      std::string_view version, std::string_view mode,
                                      const ReplayTokens& tokens) {
  if (path.empty()) return {.error = PathUnavailable()};
  PendingLoad own = LoadTrafficPending(path);
  if (own.error || own.record) return own;

  const std::string legacy = winpath::Join(winpath::Dir(path), kLegacyTrafficPendingName);
  // When the path is itself the legacy file there is nothing to migrate; going on would treat the
  // file as its own predecessor.
  if (winpath::Clean(legacy) == winpath::Clean(path)) return {.source = std::string(path)};
  PendingLoad old = LoadTrafficPending(legacy);
  if (old.error) return old;
  // Looks at the own file again, since another process may have finished the migration between the
  // two reads, leaving the legacy file gone and the record here.
  if (!old.record) return LoadTrafficPending(path);
  // The record belongs to another mode, so it is left untouched for that mode to take over.
  if (old.record->mode != mode) return {.source = std::string(path)};
  if (Error err = ValidateTrafficPendingForStartup(old.record, machine_id, version, mode, tokens)) {
    old.error = err;  // the record stays beside it, for what it counted
    return old;
  }
  // The new file is written before the legacy one is removed, so a run that stops in between
  // leaves the record twice rather than not at all.
  if (Error err = PersistTrafficPending(path, old.record)) {
    // The write does not replace, so a file that has appeared meanwhile is kept and its record
    // used.
    if (fs::IsExist(err)) return LoadTrafficPending(path);
    return {.error = Wrap(err, "migrate legacy traffic pending"), .source = legacy};
  }
  PendingLoad out{.record = std::move(old.record), .source = std::string(path)};
  if (Error err = fs::Remove(legacy); err && !fs::IsNotExist(err)) {
    // The record is already in the new file, so it is returned together with the error.
    out.error = Wrap(err, "remove migrated legacy traffic pending");
  }
  return out;
}

// Refuses to overwrite, so a record that is still owed cannot be lost to a new one.
Error PersistTrafficPending(std::string_view path, const std::optional<TrafficPending>& record,
                            bool* placed) {
  return WriteTrafficPending(path, record, /*replace=*/false, placed);
}

// Overwrites on purpose: used to put the next piece in place of one that was acknowledged.
Error ReplaceTrafficPending(std::string_view path, const std::optional<TrafficPending>& record) {
  return WriteTrafficPending(path, record, /*replace=*/true, nullptr);
}

Error ClearTrafficPending(std::string_view path) { return fs::RemoveIfExists(path); }

std::string UnusableTrafficPendingPath(std::string_view path, std::string_view mode,
                                       std::chrono::system_clock::time_point now) {
  using namespace std::chrono;
  // Rounds down to midnight, so the time of day left over is never negative. The clock counts in
  // UTC, hence the Z: a time of 07:08:09 ends the stamp with T070809Z.
  const auto day = floor<days>(now);
  const year_month_day ymd{day};
  const hh_mm_ss<seconds> time{floor<seconds>(now - day)};
  char stamp[32];
  std::snprintf(stamp, sizeof stamp, "%04d%02u%02uT%02d%02d%02dZ", static_cast<int>(ymd.year()),
                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()),
                static_cast<int>(time.hours().count()), static_cast<int>(time.minutes().count()),
                static_cast<int>(time.seconds().count()));
  return winpath::Join(winpath::Dir(path),
                       StrCat("traffic-pending-", mode, ".unusable-", stamp, ".json"));
}

Error MoveTrafficPendingAside(std::string_view path, std::string_view aside) {
  // The name is exact only to the second. Not replacing means that a second file set aside under
  // the same name fails with an error instead of erasing the first.
  if (Error err = fs::Rename(path, aside, /*replace=*/false)) {
    return Wrap(err, "move unusable traffic pending aside");
  }
  return Wrap(winprivate::SecureAdminSystemPath(aside), "secure unusable traffic pending");
}

}  // namespace vx::engine
