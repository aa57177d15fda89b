// The system-wide IP routing switch: IPEnableRouter under the TCP/IP
// parameters. WinManager::SetIPEnableRouter writes it.
#pragma once

#include <cstdint>
#include <string_view>

#include "base/result.h"

namespace vx::winnet {

inline constexpr std::string_view kTcpipParametersKey =
    "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters";
inline constexpr std::string_view kIPEnableRouterValue = "IPEnableRouter";

struct IPEnableRouterReading {
  std::uint32_t value = 0;
  bool present = false;
};

// A REG_DWORD, or a REG_QWORD kept as its low 32 bits. Anything else, or
// any failure, reads as 0 and absent.
IPEnableRouterReading ReadIPEnableRouter();

// The same, telling a value that is not there (0 and absent) from one that
// is there but cannot be read: a failed open or query other than "not
// found", or a value of another type, is an error.
Result<IPEnableRouterReading> ReadIPEnableRouterChecked();

}  // namespace vx::winnet
