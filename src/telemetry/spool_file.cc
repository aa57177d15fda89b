/*
 * Reads spool files and moves damaged ones out of the way. ReadValidSpool goes through
 * ReadProtectedFile and then decodes, so the bytes and events it returns come from the same read.
 * Its error can be handed to IsolateCorrupt as the cause.
 */
#include "telemetry/spool_file.h"

#include <chrono>

#include "base/atomic_file.h"
#include "base/fs.h"
#include "base/strcat.h"
#include "telemetry/console.h"
#include "winprivate/secure_admin_system_path.h"

namespace vx::telemetry {

Result<std::string> ReadProtectedFile(std::string_view path, std::string_view secure_failure) {
  // Comes first so that a missing file gives Stat's own error, unwrapped, which callers tell apart
  // from damage.
  if (auto st = fs::Stat(path); !st.ok()) return st.error();
  if (Error err = winprivate::SecureAdminSystemPath(path)) return Wrap(err, secure_failure);
  return fs::ReadFile(path);
}

Result<SpoolContent> ReadValidSpool(std::string_view path) {
  auto bytes = ReadProtectedFile(path, "secure telemetry spool before read");
  if (!bytes.ok()) return bytes.error();
  auto events = DecodeEvents(*bytes);
  if (!events.ok()) return Wrap(events.error(), "invalid JSON");
  return SpoolContent{.bytes = std::move(*bytes), .events = std::move(*events)};
}

void SweepSpoolTemps(std::string_view path) {
  (void)fs::RemoveStaleTemps(path);
  (void)fs::RemoveStaleTemps(StrCat(path, kBackupSuffix));
}

void IsolateCorrupt(std::string_view path, const Error& cause,
                    std::chrono::system_clock::time_point now) {
  const int64_t unix_ns =
      std::chrono::duration_cast<std::chrono::nanoseconds>(now.time_since_epoch()).count();
  // With now two seconds after the epoch, the name ends in ".corrupt-2000000000".
  const std::string moved = StrCat(path, kCorruptInfix, unix_ns);
  // If that name is taken the rename fails and the file stays at path; the caller is not told,
  // only the console.
  if (Error err = fs::Rename(path, moved, /*replace=*/false)) {
    PrintConsoleLine(StrCat("[telemetry] spool 损坏且无法隔离 path=", path, " cause=", cause.text(),
                            " isolate=", err.text(), "\n"));
    return;
  }
  PrintConsoleLine(
      StrCat("[telemetry] spool 损坏已隔离 path=", moved, " cause=", cause.text(), "\n"));
}

}  // namespace vx::telemetry
