#include "telemetry/funnel/funnel_spool.h"

#include <optional>
#include <utility>
#include <vector>

#include "base/fs.h"
#include "base/json.h"
#include "base/strcat.h"
#include "base/winpath.h"
#include "telemetry/console.h"
#include "telemetry/funnel/funnel_queue.h"
#include "telemetry/protected_write.h"
#include "telemetry/reporter_core.h"
#include "telemetry/spool_file.h"

namespace vx::telemetry {
namespace {

void Report(std::string_view what, const Error& err) {
  if (err) PrintConsoleLine(StrCat("[telemetry] ", what, ": ", err.text(), "\n"));
}

// One file of the pair: its records, newest kMaxFunnelEvents, rewritten
// without what was dropped. Nothing on a missing file; a damaged one is
// moved aside.
std::optional<FunnelSpoolContent> LoadOne(std::string_view path, std::string_view rewrite_failure,
                                          std::chrono::system_clock::time_point now) {
  auto read = ReadValidFunnelSpool(path);
  if (!read.ok()) {
    if (!fs::IsNotExist(read.error())) IsolateCorrupt(path, read.error(), now);
    return std::nullopt;
  }
  BoundFunnelEvents(read->records);
  if (read->dropped > 0) Report(rewrite_failure, RewriteFunnelSpool(path, read->records));
  return std::move(*read);
}

}  // namespace

std::string DefaultFunnelSpoolPath(std::string_view engine_spool_path) {
  if (engine_spool_path.empty()) return {};
  return winpath::Join(winpath::Dir(engine_spool_path), kFunnelSpoolFileName);
}

Result<FunnelSpoolContent> DecodeFunnelSpool(std::string_view bytes) {
  auto doc = ParseJson(bytes);
  if (!doc.ok()) return Wrap(doc.error(), "invalid JSON");
  if (!doc->is_array()) {
    return Wrap(MakeError(kJsonType, "top-level funnel spool must be an array"), "invalid JSON");
  }
  FunnelQueue decoded;
  size_t undecodable = 0;
  for (const nlohmann::json& element : *doc) {
    auto record = DecodeQueuedFunnelEvent(element);
    if (!record.ok()) {
      ++undecodable;
      continue;
    }
    decoded.push_back(std::move(*record));
  }
  SanitizedFunnelEvents sane = SanitizeQueuedFunnelEvents(std::move(decoded));
  return FunnelSpoolContent{.records = std::move(sane.kept), .dropped = undecodable + sane.dropped};
}

Result<FunnelSpoolContent> ReadValidFunnelSpool(std::string_view path) {
  auto bytes = ReadProtectedFile(path, "secure funnel spool before read");
  if (!bytes.ok()) return bytes.error();
  return DecodeFunnelSpool(*bytes);
}

Error RewriteFunnelSpool(std::string_view path, const FunnelQueue& records) {
  if (records.empty()) return fs::RemoveIfExists(path);
  return AtomicWriteFile(path, EncodeFunnelSpool(records));
}

FunnelQueue LoadFunnelSpool(std::string_view path, std::chrono::system_clock::time_point now) {
  if (path.empty()) return {};
  SweepSpoolTemps(path);
  std::optional<FunnelSpoolContent> main = LoadOne(path, "funnel spool 净化写入失败", now);
  // A valid "[]" means nothing to replay; a spool that held only invalid
  // records leaves the word to the backup.
  if (main && (!main->records.empty() || main->dropped == 0)) return std::move(main->records);
  const std::string backup = StrCat(path, kBackupSuffix);
  std::optional<FunnelSpoolContent> saved =
      LoadOne(backup, "funnel backup spool 净化写入失败", now);
  if (!saved) return {};
  Report("恢复 funnel spool 主文件失败", RewriteFunnelSpool(path, saved->records));
  return std::move(saved->records);
}

size_t LoadFunnelSpool(FunnelState& funnel, std::chrono::system_clock::time_point now) {
  funnel.spool = LoadFunnelSpool(funnel.spool_path, now);
  funnel.buf = funnel.spool;
  return funnel.spool.size();
}

FunnelSpoolTexts EncodeFunnelSpoolTexts(const FunnelQueue& records) {
  std::vector<std::string> texts;
  texts.reserve(records.size());
  for (const QueuedFunnelEvent& record : records) texts.push_back(EncodeQueuedFunnelEvent(record));
  const std::vector<bool> kept = KeptFunnelEvents(records, texts);
  FunnelSpoolTexts out;
  auto append = [](std::string& array, const std::string& text) {
    array.push_back(array.empty() ? '[' : ',');
    array.append(text);
  };
  for (size_t i = 0; i < texts.size(); ++i) {
    append(out.bytes, texts[i]);
    if (kept[i]) append(out.backup, texts[i]);
  }
  out.bytes.append(out.bytes.empty() ? "[]" : "]");
  if (!out.backup.empty()) out.backup.push_back(']');
  return out;
}

Error PersistFunnelSpoolLocked(ReporterCore& core) {
  FunnelState& funnel = core.funnel;
  const std::string& path = funnel.spool_path;
  if (path.empty()) return {};
  const std::string backup = StrCat(path, kBackupSuffix);
  std::optional<FunnelSpoolTexts> known = std::move(funnel.file);
  funnel.file.reset();
  if (funnel.spool.empty()) {
    if (Error err = fs::RemoveIfExists(path)) return err;
    return fs::RemoveIfExists(backup);
  }
  if (Error err = fs::MkdirAll(winpath::Dir(path))) return err;
  FunnelSpoolTexts next = EncodeFunnelSpoolTexts(funnel.spool);

  // The backup only ever holds valid records, so that a torn or damaged
  // spool file can be rebuilt from it at the next start. Another process
  // on the same data folder may have changed the file since this reporter
  // wrote it: only bytes equal to what it wrote skip the decoding.
  if (auto current = fs::ReadFile(path); current.ok()) {
    FunnelSpoolTexts now{.bytes = std::move(*current), .backup = {}};
    if (known && now.bytes == known->bytes) {
      now.backup = std::move(known->backup);
    } else if (auto previous = DecodeFunnelSpool(now.bytes);
               previous.ok() && !previous->records.empty()) {
      now.backup = EncodeFunnelSpool(previous->records);
    }
    if (!now.backup.empty()) {
      if (Error err = AtomicWriteFile(backup, now.backup)) {
        funnel.file = std::move(now);  // the spool file was left as it was
        return Wrap(err, "backup funnel spool");
      }
    }
  }
  // After a failed write the file may hold the old content or the new.
  Error err = AtomicWriteFile(path, next.bytes);
  if (!err) funnel.file = std::move(next);
  return err;
}

}  // namespace vx::telemetry
