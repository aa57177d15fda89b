#include "telemetry/spool.h"

#include "base/environment.h"
#include "base/fs.h"
#include "base/product.h"
#include "base/strcat.h"
#include "base/winpath.h"
#include "telemetry/console.h"
#include "telemetry/protected_write.h"
#include "telemetry/reporter_core.h"
#include "telemetry/spool_file.h"

namespace vx::telemetry {
namespace {

std::vector<Event> Newest(std::vector<Event> events) {
  if (events.size() > kMaxBufferedEvents) {
    events.erase(events.begin(), events.end() - static_cast<std::ptrdiff_t>(kMaxBufferedEvents));
  }
  return events;
}

}  // namespace

std::string EncodeSpool(const std::deque<SpoolEntry>& spool) {
  size_t total = 2 + (spool.empty() ? 0 : spool.size() - 1);
  for (const SpoolEntry& entry : spool) total += entry.json.size();
  std::string out;
  out.reserve(total);
  out.push_back('[');
  for (const SpoolEntry& entry : spool) {
    if (out.size() > 1) out.push_back(',');
    out.append(entry.json);
  }
  out.push_back(']');
  return out;
}

std::string DefaultSpoolPath() {
  std::string base = EnvironmentValue("ProgramData");
  if (base.empty()) base = EnvironmentValue("LOCALAPPDATA");
  if (base.empty()) return {};
  return winpath::Join(base, kDataFolderName, kSpoolFileName);
}

LoadedSpool LoadSpool(std::string_view path, std::chrono::system_clock::time_point now) {
  if (path.empty()) return {};
  SweepSpoolTemps(path);
  auto spool = ReadValidSpool(path);
  if (spool.ok()) return {Newest(std::move(spool->events)), std::move(spool->bytes)};
  if (!fs::IsNotExist(spool.error())) IsolateCorrupt(path, spool.error(), now);

  const std::string backup = StrCat(path, kBackupSuffix);
  auto saved = ReadValidSpool(backup);
  if (!saved.ok()) {
    if (!fs::IsNotExist(saved.error())) IsolateCorrupt(backup, saved.error(), now);
    return {};
  }
  LoadedSpool loaded;
  std::string rebuilt = EncodeEventArray(saved->events);
  if (Error err = AtomicWriteFile(path, rebuilt)) {
    PrintConsoleLine(StrCat("[telemetry] 恢复 spool 主文件失败: ", err.text(), "\n"));
  } else {
    loaded.file_bytes = std::move(rebuilt);
  }
  loaded.events = Newest(std::move(saved->events));
  return loaded;
}

Error PersistSpoolLocked(ReporterCore& core) {
  if (core.spool_path.empty()) return {};
  const std::string& path = core.spool_path;
  const std::string backup = StrCat(path, kBackupSuffix);
  if (core.spool.empty()) {
    core.spool_file_bytes.reset();
    if (Error err = fs::RemoveIfExists(path)) return err;
    return fs::RemoveIfExists(backup);
  }
  if (Error err = fs::MkdirAll(winpath::Dir(path))) return err;
  std::string bytes = EncodeSpool(core.spool);

  // The backup is an exact copy of what the file holds now, and only when
  // that is a valid spool: another process on the same data folder may
  // have rewritten, damaged or removed it since this reporter last wrote
  // it. Bytes equal to what this reporter last wrote need no decoding,
  // which would cost more than the rest of the emit.
  std::optional<std::string> known = std::move(core.spool_file_bytes);
  core.spool_file_bytes.reset();
  if (auto current = fs::ReadFile(path);
      current.ok() && ((known && *current == *known) || DecodeEvents(*current).ok())) {
    if (Error err = AtomicWriteFile(backup, *current)) {
      core.spool_file_bytes = std::move(*current);  // the spool file was left as it was
      return Wrap(err, "backup spool");
    }
  }
  // After a failed write the file may hold the old content or the new.
  Error err = AtomicWriteFile(path, bytes);
  if (!err) core.spool_file_bytes = std::move(bytes);
  return err;
}

}  // namespace vx::telemetry
