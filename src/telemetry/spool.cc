#include "telemetry/spool.h"

#include "base/product.h"
#include "base/winpath.h"
#include "telemetry/reporter_core.h"
#include "win/environment.h"

namespace vx::telemetry {
namespace {

std::string Env(std::string_view name) {
  auto value = win::GetEnvironmentVariableW(name);
  return value.ok() ? value.value : std::string();
}

}  // namespace

std::string DefaultSpoolPath() {
  std::string base = Env("ProgramData");
  if (base.empty()) base = Env("LOCALAPPDATA");
  if (base.empty()) return {};
  return winpath::Join(base, kDataFolderName, kSpoolFileName);
}

// The spool file's reader and writer are not in this build yet: events
// live in the reporter's memory only, and there is nothing to replay.
std::vector<Event> LoadSpool(std::string_view /*path*/) { return {}; }

Error PersistSpoolLocked(ReporterCore& /*core*/) { return {}; }

}  // namespace vx::telemetry
