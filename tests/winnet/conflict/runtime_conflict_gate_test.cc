// The conflict gate on the simulated machine, with its real probes and
// helper children: each foreign owner found, what does not refuse, the
// diagnostics kept, and a phase that hangs ended by its limit.
#include "winnet/conflict/runtime_conflict_gate.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/sim_machine.h"
#include "win/process.h"
#include "win/services.h"
#include "win/sim/com/firewall_testing.h"
#include "win/sim/com/sharing_testing.h"
#include "win/sim/core/testing.h"
#include "win/sim/network/network_testing.h"
#include "win/sim/services/services_testing.h"
#include "win/sim/sockets/udp_owners_testing.h"
#include "winnet/manager.h"

namespace vx::winnet {
namespace {

using std::chrono::milliseconds;

// The manager puts this in front of the conflict's own text, so a comparison of the whole message
// has to include it. The typed record found by As does not depend on it.
constexpr std::string_view kGatePrefix = "原生只读检查 foreign hotspot/ICS/gateway: ";

class RuntimeConflictGateTest : public vx::testing::SimMachineTest {
 protected:
  // SharedAccess starts out stopped, so a test that wants the sharing state examined has to set
  // the service running itself.
  void SetUp() override {
    laptop_ = win::sim::MakeLaptop();
    ASSERT_TRUE(win::sim::SetService({.name = "SharedAccess", .state = win::SERVICE_STOPPED}));
  }
  // Held calls are released before the wait. A phase given up on may still sit in such a call, and
  // the count of running phases could not reach zero while it does. The 30 seconds only bound the
  // wait, and the check after the loop reports a phase that is still running.
  void TearDown() override {
    win::sim::ReleaseHeldCalls("");
    auto until = SteadyClock::now() + std::chrono::seconds(30);
    while (RunningRuntimeConflictPhasesForTesting() > 0 && SteadyClock::now() < until) {
      std::this_thread::sleep_for(milliseconds(5));
    }
    EXPECT_EQ(RunningRuntimeConflictPhasesForTesting(), 0);
  }

  // Gives an empty string for no error and the reason for a conflict. Any other error yields its
  // whole text, so an unexpected failure cannot match an expected reason and shows up in the
  // assertion message.
  std::string ReasonOf(const Error& err) {
    if (!err) return "";
    const auto* conflict = As<RuntimeConflictError>(err);
    return conflict ? conflict->reason : err.text();
  }

  // Replaced for each case of the table test. The planting lambdas reach it through this when they
  // run, so they use the adapter index of the current machine.
  win::sim::Laptop laptop_;
  // Children here are about answers, not time.
  WinManager manager_{{.helper_timings = {.limit = std::chrono::seconds(60)}}};
};

// Each case plants one situation on a machine of its own and compares the reason, where an empty
// reason means the gate lets the caller through. The cases come in near pairs, such as another
// process and this one, or an adapter up and down, so that a single property decides the outcome.
TEST_F(RuntimeConflictGateTest, EachForeignOwnerRefusesWithItsReason) {
  struct Case {
    std::string what;
    std::function<void()> plant;
    std::string reason;
  };
  const win::sim::AdapterSpec hosted{.friendly_name = "Local Area Connection* 12",
                                     .description = "Microsoft Hosted Network Virtual Adapter",
                                     .if_type = win::IF_TYPE_IEEE80211,
                                     .hardware = false};
  const Case cases[] = {
      {"nothing", [] {}, ""},
      {"UDP/67 of another process",
       [] { ASSERT_TRUE(win::sim::AddUdpListener("0.0.0.0", 67, 1200)); }, "udp_67"},
      {"UDP/67 of this process",
       [] {
         ASSERT_TRUE(win::sim::AddUdpListener("192.168.137.1", 67, win::GetCurrentProcessId()));
       },
       ""},
      {"a hosted network adapter that is up", [&] { win::sim::AddAdapter(hosted); },
       "hosted_adapter"},
      {"one that is down",
       [&] {
         // A copy of the same adapter with only its operational state changed, so the state alone
         // explains why this case is let through.
         auto spec = hosted;
         spec.oper_status = win::IfOperStatusDown;
         win::sim::AddAdapter(spec);
       },
       ""},
      {"192.168.137.1 on the Ethernet",
       [&] {
         ASSERT_EQ(win::sim::AddAddress(laptop_.ethernet.index, {.address = "192.168.137.1"}), 0u);
       },
       "gateway_137"},
      {"its IPv4-mapped form",
       [&] {
         // The mapped form puts 96 fixed bits before the IPv4 address, so a prefix of 120
         // corresponds to a /24 there. The gate has to see the same gateway address in both forms.
         ASSERT_EQ(win::sim::AddAddress(laptop_.ethernet.index,
                                        {.address = "::ffff:192.168.137.1", .prefix_length = 120}),
                   0u);
       },
       "gateway_137"},
      {"192.168.137.2 alone",
       [&] {
         ASSERT_EQ(win::sim::AddAddress(laptop_.ethernet.index, {.address = "192.168.137.2"}), 0u);
       },
       ""},
      {"the DHCP firewall rule",
       [] { ASSERT_EQ(win::sim::AddFirewallRule(win::sim::VxDhcpRuleSpec()), 0u); }, "firewall"},
      {"a rule of that name changed by hand (its inspection fails)",
       [] {
         // The changed profile makes the rule differ from the expected one. A firewall inspection
         // that fails does not count as a finding, so the gate does not refuse.
         auto changed = win::sim::VxDhcpRuleSpec();
         changed.profiles = 1;
         ASSERT_EQ(win::sim::AddFirewallRule(changed), 0u);
       },
       ""},
      {"UDP/67 and the rule",
       [] {
         ASSERT_TRUE(win::sim::AddUdpListener("0.0.0.0", 67, 1200));
         ASSERT_EQ(win::sim::AddFirewallRule(win::sim::VxDhcpRuleSpec()), 0u);
       },
       "multiple"},
  };
  for (const Case& c : cases) {
    // The order matters: the new machine comes first, then its adapters and stopped service, then
    // the planted owner, then the check. Without a machine per case, owners planted earlier would
    // add up and turn later reasons into "multiple".
    vx::testing::ScopedSimMachine machine;
    laptop_ = win::sim::MakeLaptop();
    ASSERT_TRUE(win::sim::SetService({.name = "SharedAccess", .state = win::SERVICE_STOPPED}));
    c.plant();
    Error err = manager_.EnsureNoForeignRuntimeContext(Context::Background());
    EXPECT_EQ(ReasonOf(err), c.reason) << c.what << ": " << err.text();
  }
}

TEST_F(RuntimeConflictGateTest, ActiveSharingIsRecordedNotRefused) {
  // Before the first check there is no record at all, which differs from a record holding only
  // defaults.
  EXPECT_FALSE(manager_.LastRuntimeConflictDiagnostics().has_value());
  // Both steps are needed: sharing is asked about only while the service runs, and the shared
  // connection makes the answer "active".
  ASSERT_TRUE(win::sim::SetService({.name = "SharedAccess", .state = win::SERVICE_RUNNING}));
  ASSERT_EQ(win::sim::ShareConnection(laptop_.wifi.guid, win::ICSSHARINGTYPE_PUBLIC), 0u);
  Error err = manager_.EnsureNoForeignRuntimeContext(Context::Background());
  EXPECT_FALSE(err) << err.text();
  auto d = manager_.LastRuntimeConflictDiagnostics();
  ASSERT_TRUE(d.has_value());
  EXPECT_EQ(d->shared_access_state, "running");
  EXPECT_EQ(d->active_sharing, "active");
  EXPECT_FALSE(d->udp_67_owner_present);
}

TEST_F(RuntimeConflictGateTest, AServicePhaseThatHangsFailsTheProbeAtItsLimit) {
  // This test uses its own manager, because its phase limit has to be short enough to run out
  // quickly.
  WinManager manager({.conflict_phase_limit = milliseconds(200)});
  // The held call does not return by itself. The phase stays blocked after the gate has answered,
  // until TearDown releases it.
  win::sim::InjectFault(
      {.function = "QueryServiceStatusEx", .argument = "SharedAccess", .hold = true});
  Error err = manager.EnsureNoForeignRuntimeContext(Context::Background());
  EXPECT_EQ(err.text(), std::string(kGatePrefix) +
                            "runtime conflict check failed: reason=probe_failed phase=service");
  ASSERT_NE(As<RuntimeConflictError>(err), nullptr);
  EXPECT_EQ(As<RuntimeConflictError>(err)->probe_phase, "service");
  auto d = manager.LastRuntimeConflictDiagnostics();
  ASSERT_TRUE(d.has_value());
  // The phase ran for its full limit, so at least 200 ms are recorded. The state stays "unknown"
  // because the query never answered.
  EXPECT_GE(d->service_elapsed_ms, 200);
  EXPECT_EQ(d->shared_access_state, "unknown");
}

TEST_F(RuntimeConflictGateTest, ACancelledCallerGetsItsCancellationAndEmptyDiagnostics) {
  win::sim::InjectFault({.function = "GetAdaptersAddresses", .hold = true});
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::jthread canceller([&cancel = cancel] {
    // Cancelling only once the adapter call is held ensures that the cancellation arrives in the
    // middle of a phase and not before the check starts. The thread is declared after cancel, so
    // it is joined before cancel goes away.
    ASSERT_TRUE(win::sim::WaitForHeldCalls("GetAdaptersAddresses", 1, std::chrono::seconds(30)));
    cancel();
  });
  Error err = manager_.EnsureNoForeignRuntimeContext(ctx);
  EXPECT_TRUE(Is(err, ContextCanceled())) << err.text();
  EXPECT_EQ(As<RuntimeConflictError>(err), nullptr);
  // An empty optional would not equal this value, so the comparison also proves that a record was
  // stored, holding only normalised defaults.
  EXPECT_EQ(manager_.LastRuntimeConflictDiagnostics(),
            NormalizeRuntimeConflictProbeDiagnostics({}));
}

}  // namespace
}  // namespace vx::winnet
