// Local time in the machine's active time zone.
#pragma once

#include "win/types.h"

namespace vx::win {

struct SYSTEMTIME {
  WORD wYear = 0;
  WORD wMonth = 0;      // 1-12
  WORD wDayOfWeek = 0;  // 0 = Sunday; ignored on input
  WORD wDay = 0;
  WORD wHour = 0;
  WORD wMinute = 0;
  WORD wSecond = 0;
  WORD wMilliseconds = 0;
};

// `utc` in the active time zone (the call with a null zone): the local time
// with its day of the week. ERROR_INVALID_PARAMETER when `utc` is not a
// valid date and time of the years 1601 to 30827, or the local time falls
// outside them.
WinResult<SYSTEMTIME> SystemTimeToTzSpecificLocalTime(const SYSTEMTIME& utc);

}  // namespace vx::win
