#include "clientlog/log_paths.h"

#include <re2/re2.h>

#include <cstdio>
#include <ctime>

#include "base/environment.h"
#include "base/product.h"
#include "base/strcat.h"
#include "base/text.h"
#include "base/winpath.h"
#include "clientlog/errors.h"

namespace vx::clientlog {
Result<std::string> DefaultLogFolder() {
  std::string base(TrimSpace(EnvironmentValue("ProgramData")));
  // The user's cache folder: the local application data folder.
  if (base.empty()) base = EnvironmentValue("LOCALAPPDATA");
  if (base.empty()) return MakeError(kBaseUnavailable, "client log base unavailable");
  return winpath::Join(base, kDataFolderName, kLogFolderName);
}

std::string LocalDateStamp(std::chrono::system_clock::time_point t) {
  const std::time_t secs = std::chrono::system_clock::to_time_t(t);
  std::tm local{};
#if defined(_WIN32)
  localtime_s(&local, &secs);
#else
  localtime_r(&secs, &local);
#endif
  char out[40];
  std::snprintf(out, sizeof out, "%04d%02d%02d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday);
  return out;
}

std::string CurrentLogFileName(std::chrono::system_clock::time_point t) {
  return StrCat("client-", LocalDateStamp(t), ".jsonl");
}

bool IsLogFileName(std::string_view name) {
  static const re2::RE2* re = new re2::RE2(R"(client-[0-9]{8}\.jsonl(?:\.1)?)");
  return re2::RE2::FullMatch(name, *re);
}

}  // namespace vx::clientlog
