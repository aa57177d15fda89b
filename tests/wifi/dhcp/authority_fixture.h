// A simulated PC with a SharedAccess service, as the DHCP port authority
// tests declare it, and what they look at: the journal, the service's
// state and its stops and starts.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>

#include "base/product.h"
#include "base/strcat.h"
#include "support/data_folder.h"
#include "support/sim_machine.h"
#include "wifi/dhcp/authority.h"
#include "wifi/dhcp/authority_limits.h"
#include "win/environment.h"
#include "win/errors.h"
#include "win/process.h"
#include "win/services.h"
#include "win/sim/services/services_testing.h"
#include "win/sim/sockets/udp_owners_testing.h"

namespace vx::wifi::testing {

using namespace std::chrono_literals;

inline const std::string kJournalPath =
    StrCat(vx::testing::kDataFolder, "\\", kDhcpAuthorityJournalName);

// Waits that succeed get room; waits that must run out are short, and
// only ever meet a state that never changes, so they cannot race.
inline constexpr AuthorityLimits kPatient{.service_step = 10s, .owner_wait = 10s, .poll = 2ms};
inline constexpr AuthorityLimits kShortServiceStep{
    .service_step = 150ms, .owner_wait = 10s, .poll = 2ms};
inline constexpr AuthorityLimits kShortOwnerWait{
    .service_step = 10s, .owner_wait = 150ms, .poll = 2ms};

inline win::DWORD SelfPid() { return win::GetCurrentProcessId(); }

// SharedAccess as Windows runs it: a network trigger may bring it back, and
// while it runs it listens on UDP/67.
inline win::sim::ServiceSpec SharedAccessSpec(win::DWORD state) {
  return {.name = "SharedAccess", .state = state, .udp_ports = {{"0.0.0.0", 67}}};
}

// Sets ProgramData (nullptr: unset) for this process and its children.
inline void SetProgramData(const char* value) { vx::testing::SetEnvironment("ProgramData", value); }

class AuthorityTest : public vx::testing::SimMachineTest {
 protected:
  void TearDown() override { EXPECT_EQ(win::sim::OpenServiceHandles(), 0); }

  void DeclareSharedAccess(win::DWORD state) {
    ASSERT_TRUE(win::sim::SetService(SharedAccessSpec(state)));
  }
  void DeclareSharedAccess(const win::sim::ServiceSpec& spec) {
    ASSERT_TRUE(win::sim::SetService(spec));
  }

  std::optional<win::DWORD> SharedAccessState() { return win::sim::ServiceStateOf("SharedAccess"); }
  int Stops() { return win::sim::ServiceStopCount("SharedAccess"); }
  int Starts() { return win::sim::ServiceStartCount("SharedAccess"); }

  std::optional<std::string> Journal() { return vx::testing::ReadFileIfAny(kJournalPath); }

  // An inspection that finds nothing shared, and counts its calls.
  ActiveSharingCheck NoSharing() {
    return [this](const Context&) -> Result<bool> {
      ++sharing_checks_;
      return false;
    };
  }

  Result<DhcpAuthority> Acquire(const AuthorityLimits& limits = kPatient) {
    return AcquireDhcpAuthority(Context::Background(), NoSharing(), limits);
  }

  std::atomic<int> sharing_checks_{0};
};

}  // namespace vx::wifi::testing
