// The system-wide IP routing switch: IPEnableRouter under the TCP/IP
// parameters. WinManager::SetIPEnableRouter writes it.
#pragma once

#include <cstdint>
#include <string_view>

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

}  // namespace vx::winnet
