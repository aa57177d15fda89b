// The time limits of the DHCP port authority, named so that tests can
// shorten them.
#pragma once

#include <chrono>

#include "base/context.h"

namespace vx::wifi {

struct AuthorityLimits {
  // Each SharedAccess state change or stable-state wait, from a fresh
  // context of its own.
  SteadyDuration service_step = std::chrono::seconds(8);
  // Each wait for the owner set of UDP/67.
  SteadyDuration owner_wait = std::chrono::seconds(3);
  // Between two looks at the service or at the owner table.
  SteadyDuration poll = std::chrono::milliseconds(100);
};

}  // namespace vx::wifi
