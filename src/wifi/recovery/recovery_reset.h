// The journal reset of a user's recovery reset: every journal and TUN
// adapter of the program removed whatever its state, each step run
// whatever the ones before it gave, so one journal that cannot go does not
// keep the others.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "wifi/controller/options.h"
#include "winnet/manager.h"

namespace vx::wifi {

struct OfflineRecoveryResetStep {
  std::string name;
  std::function<Error()> run;
};

// The reset's steps over the controller's manager (null: its two steps
// fail with "Windows network manager 不可用"): the stale TUN adapters, the
// two Mobile Hotspot journals (their owned pins released first), the
// gateway router, runtime ownership, bypass router and DHCP authority
// journals, and last the TUN journal, which only the reset can clear when
// it is damaged.
std::vector<OfflineRecoveryResetStep> ProductionResetSteps(std::shared_ptr<winnet::Manager> m);

// Runs every step in order, `observe` (may be empty) after each; each
// failure becomes "<step name>: <cause>", all of them joined in step order.
Error RunResetSteps(const std::vector<OfflineRecoveryResetStep>& steps,
                    const RecoveryStepObserver& observe);

}  // namespace vx::wifi
