// Device setup classes, shared by the device installer and network
// configuration calls.
#pragma once

#include "win/guid.h"

namespace vx::win {

// The network adapter class {4D36E972-E325-11CE-BFC1-08002BE10318}.
inline constexpr GUID GUID_DEVCLASS_NET = {
    0x4D36E972, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
// The network protocol class {4D36E975-E325-11CE-BFC1-08002BE10318}.
inline constexpr GUID GUID_DEVCLASS_NETTRANS = {
    0x4D36E975, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

}  // namespace vx::win
