/*
 * Decides where the client log lives and what its files are called. The name comes from the local
 * calendar day, so a new day leads to a new file without any timer. IsLogFileName must accept what
 * CurrentLogFileName builds, plus the rotated form, so the two have to change together.
 */
#include "clientlog/log_paths.h"

#include <re2/re2.h>

#include <cstdio>

#include "base/environment.h"
#include "base/product.h"
#include "base/strcat.h"
#include "base/text.h"
#include "base/winpath.h"
#include "clientlog/errors.h"
#include "win/time_zone.h"

namespace vx::clientlog {
Result<std::string> DefaultLogFolder() {
  // A value of blanks alone counts as unset and leads to the fallback, which is not trimmed.
  std::string base(TrimSpace(EnvironmentValue("ProgramData")));
  // The user's cache folder: the local application data folder.
  if (base.empty()) base = EnvironmentValue("LOCALAPPDATA");
  if (base.empty()) return MakeError(kBaseUnavailable, "client log base unavailable");
  return winpath::Join(base, kDataFolderName, kLogFolderName);
}

std::string LocalDateStamp(std::chrono::system_clock::time_point t) {
  using std::chrono::days;
  // The zone conversion wants calendar fields, so the time is split into its UTC day and the time
  // since midnight.
  const auto day = std::chrono::floor<days>(t);
  const std::chrono::year_month_day date(day);
  const std::chrono::hh_mm_ss<std::chrono::milliseconds> time(
      std::chrono::floor<std::chrono::milliseconds>(t - day));
  const win::SYSTEMTIME utc{
      .wYear = static_cast<win::WORD>(static_cast<int>(date.year())),
      .wMonth = static_cast<win::WORD>(static_cast<unsigned>(date.month())),
      .wDay = static_cast<win::WORD>(static_cast<unsigned>(date.day())),
      .wHour = static_cast<win::WORD>(time.hours().count()),
      .wMinute = static_cast<win::WORD>(time.minutes().count()),
      .wSecond = static_cast<win::WORD>(time.seconds().count()),
      .wMilliseconds = static_cast<win::WORD>(time.subseconds().count()),
  };
  // A zone that cannot be read leaves the UTC date: the log still rolls
  // over once a day.
  const auto local = win::SystemTimeToTzSpecificLocalTime(utc);
  // For 23:30 UTC on 5 March 2024, a zone two hours ahead gives 20240306, the fallback 20240305.
  const win::SYSTEMTIME& d = local.ok() ? local.value : utc;
  // A date takes 9 bytes with its NUL; 16 hold even three five-digit WORD values.
  char out[16];
  std::snprintf(out, sizeof out, "%04u%02u%02u", unsigned{d.wYear}, unsigned{d.wMonth},
                unsigned{d.wDay});
  return out;
}

std::string CurrentLogFileName(std::chrono::system_clock::time_point t) {
  return StrCat("client-", LocalDateStamp(t), ".jsonl");
}

bool IsLogFileName(std::string_view name) {
  // Built on first use and kept for the life of the process. The whole name must match:
  // "client-20240305.jsonl.1" does, "client-20240305.jsonl.2" does not.
  static const re2::RE2* re = new re2::RE2(R"(client-[0-9]{8}\.jsonl(?:\.1)?)");
  return re2::RE2::FullMatch(name, *re);
}

}  // namespace vx::clientlog
