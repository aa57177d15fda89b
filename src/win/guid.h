// GUID: interface identifiers of network adapters and COM classes.
#pragma once

#include <array>
#include <cstdint>

namespace vx::win {

struct GUID {
  std::uint32_t Data1 = 0;
  std::uint16_t Data2 = 0;
  std::uint16_t Data3 = 0;
  std::array<std::uint8_t, 8> Data4{};
  friend bool operator==(const GUID&, const GUID&) = default;
};

using IID = GUID;
using CLSID = GUID;

}  // namespace vx::win
