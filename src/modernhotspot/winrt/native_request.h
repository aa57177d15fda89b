// The platform's own form of a request, made by the facade from the
// backend's Request and read by the native operations.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "win/guid.h"

namespace vx::modernhotspot::winrt {

struct NativeRequest {
  std::uint64_t generation = 0;
  // Also the network adapter id of the TUN's connection profile.
  win::GUID tun_guid;
  // None: any Wi-Fi adapter.
  std::optional<win::GUID> wifi_guid;
  std::string ssid;
  std::string pass;
};

}  // namespace vx::modernhotspot::winrt
