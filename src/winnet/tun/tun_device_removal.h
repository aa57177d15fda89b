// Removal of the product's TUN devices through SetupAPI, done inside the
// tun-cleanup helper process only.
#pragma once

#include <string_view>

#include "base/error.h"
#include "winnet/helpers/native_helper_phases.h"

namespace vx::winnet {

struct TunDeviceRemoval {
  int removed = 0;    // devices removed
  int remaining = 0;  // owned devices still present afterwards
  Error error;
};

// Removes every network device whose exact identity matches `marker` and
// the owned `guid`, reporting "enumerate", "remove" and "verify".
TunDeviceRemoval CleanupTunDevicesSetupAPI(std::string_view marker, std::string_view guid,
                                           const PhaseSetter& set_phase);

}  // namespace vx::winnet
