// The COM identifiers of the network configuration object, through which
// the hotspot's protocol bindings are read and changed.
#pragma once

#include "win/guid.h"

namespace vx::winnet {

// {5B035261-40F9-11D1-AAEC-00805FC1270E}
inline constexpr win::CLSID kClsidCNetCfg = {
    0x5B035261, 0x40F9, 0x11D1, {0xAA, 0xEC, 0x00, 0x80, 0x5F, 0xC1, 0x27, 0x0E}};
// {C0E8AE93-306E-11D1-AACF-00805FC1270E}
inline constexpr win::IID kIidINetCfg = {
    0xC0E8AE93, 0x306E, 0x11D1, {0xAA, 0xCF, 0x00, 0x80, 0x5F, 0xC1, 0x27, 0x0E}};
// {C0E8AE9F-306E-11D1-AACF-00805FC1270E}
inline constexpr win::IID kIidINetCfgLock = {
    0xC0E8AE9F, 0x306E, 0x11D1, {0xAA, 0xCF, 0x00, 0x80, 0x5F, 0xC1, 0x27, 0x0E}};
// {C0E8AE9E-306E-11D1-AACF-00805FC1270E}
inline constexpr win::IID kIidINetCfgComponentBindings = {
    0xC0E8AE9E, 0x306E, 0x11D1, {0xAA, 0xCF, 0x00, 0x80, 0x5F, 0xC1, 0x27, 0x0E}};

}  // namespace vx::winnet
