// The legacy preflight over simulated machines: the snapshot it fills as
// far as it gets and the one reason a failure carries, WlanSvc started at
// most once and waited for within the bound.
#include "winnet/legacy/legacy_preflight.h"

#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>

#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/services.h"
#include "win/sim/core/testing.h"
#include "win/sim/network/network_testing.h"
#include "win/sim/services/services_testing.h"
#include "win/sim/wlan/wlan_testing.h"
#include "winnet/manager.h"

namespace vx::winnet {
namespace {

using namespace std::chrono_literals;
using win::sim::ServiceSpec;

// A service that never settles is waited for briefly; one that settles
// within a few queries gets a wait no loaded machine outlasts.
constexpr LegacyPreflightTiming kFast{.service_wait = 1s, .poll = 1ms};
// The long bound costs nothing when the service settles, because the wait polls every millisecond
// and ends early.
constexpr LegacyPreflightTiming kPatient{.service_wait = 60s, .poll = 1ms};

// One simulated machine together with the outcome it must give. The rows fill it by position, so a
// reordered or inserted field shifts the meaning of each row that names no fields.
struct PreflightCase {
  // It becomes the gtest parameter name, so it must be unique and limited to characters gtest
  // accepts there, with no spaces.
  const char* name;
  std::optional<ServiceSpec> service;  // absent: no WlanSvc at all
  int wifi_adapters = 1;
  int wlan_interfaces = 1;
  win::sim::HostedNetworkSpec hosted;
  std::string_view reason;  // "": passes
  LegacyHotspotPreflight snapshot;
  std::string cause;  // the cause's text; "" for none
};

// gtest finds this by argument-dependent lookup; without it a failing case would be printed as raw
// bytes.
void PrintTo(const PreflightCase& c, std::ostream* os) { *os << c.name; }

ServiceSpec Wlan(win::DWORD state) { return {.name = "WlanSvc", .state = state}; }

// The snapshot of a run that got through the service check without a start and counted one adapter
// and one interface. Failures in the hosted network stage reuse it with other words, because the
// earlier fields are already filled by then.
LegacyHotspotPreflight Ready(std::string supported = "yes", std::string status = "inactive") {
  return {.wlan_service_state = "running",
          .service_start_attempt = false,
          .service_start_result = "not_needed",
          .physical_wlan_count = 1,
          .interface_count = 1,
          .hosted_supported = std::move(supported),
          .hosted_status = std::move(status)};
}

// The snapshot of a run that ended at the service check. The counts and hosted words keep their
// defaults, which shows that nothing after the service was probed.
LegacyHotspotPreflight Service(std::string state, bool attempted = false,
                               std::string result = "not_needed") {
  return {.wlan_service_state = std::move(state),
          .service_start_attempt = attempted,
          .service_start_result = std::move(result)};
}

// Differs from Ready() only in the two start fields: a service that had to be started still ends
// as "running".
LegacyHotspotPreflight Started() {
  LegacyHotspotPreflight s = Ready();
  s.service_start_attempt = true;
  s.service_start_result = "started";
  return s;
}

// Takes the snapshot by value, so the caller's copy stays as it was and the call can wrap Ready()
// directly.
LegacyHotspotPreflight WithCounts(LegacyHotspotPreflight s, int physical, int interfaces) {
  s.physical_wlan_count = physical;
  s.interface_count = interfaces;
  return s;
}

// In pending_queries, 3 means the service settles after a few queries and -1 that it never does;
// settles_to picks the state it lands in. NoPhysicalWifi expects counts of 0 and 1 with "yes" and
// "inactive": finding no adapter does not stop the later probes, and the reason is chosen from the
// whole snapshot. State 7 is not turned into "unavailable" but gives "unknown" words and a cause
// that quotes the number.
const PreflightCase kCases[] = {
    {"IdleHostedNetworkPasses", Wlan(win::SERVICE_RUNNING), 1, 1, {}, "", Ready(), ""},
    {"ActiveHostedNetworkPasses",
     Wlan(win::SERVICE_RUNNING),
     1,
     1,
     {.state = win::wlan_hosted_network_active},
     "",
     Ready("yes", "active"),
     ""},
    {"StoppedServiceIsStartedAndThePreflightGoesOn",
     ServiceSpec{.name = "WlanSvc", .pending_queries = 3},
     1,
     1,
     {},
     "",
     Started(),
     ""},
    {"StartPendingServiceIsWaitedForWithoutAStart",
     ServiceSpec{.name = "WlanSvc", .state = win::SERVICE_START_PENDING, .pending_queries = 2},
     1,
     1,
     {},
     "",
     Ready(),
     ""},
    {"NoPhysicalWifi",
     Wlan(win::SERVICE_RUNNING),
     0,
     1,
     {},
     kLegacyNoPhysicalWlan,
     WithCounts(Ready(), 0, 1),
     ""},
    {"NoWlanInterface",
     Wlan(win::SERVICE_RUNNING),
     1,
     0,
     {},
     kLegacyNoWlanInterface,
     WithCounts(Ready(), 1, 0),
     ""},
    {"NotSupported",
     Wlan(win::SERVICE_RUNNING),
     1,
     1,
     {.supported = false},
     kLegacyHostedNetworkUnsupported,
     Ready("no", "unavailable"),
     ""},
    {"UnavailableReadsAsUnsupported",
     Wlan(win::SERVICE_RUNNING),
     1,
     1,
     {.state = win::wlan_hosted_network_unavailable},
     kLegacyHostedNetworkUnsupported,
     Ready("no", "unavailable"),
     ""},
    {"UnknownHostedStateIsAProbeFailure",
     Wlan(win::SERVICE_RUNNING),
     1,
     1,
     {.state = 7},
     kLegacyHostedNetworkProbeFailed,
     Ready("unknown", "unknown"),
     "unknown hosted network state=7"},
    {"PausedServiceHasNoCause",
     Wlan(win::SERVICE_PAUSED),
     1,
     1,
     {},
     kLegacyWlanServiceUnavailable,
     Service("unknown"),
     ""},
    {"StopPendingService",
     ServiceSpec{.name = "WlanSvc", .state = win::SERVICE_STOP_PENDING, .stop_pending_queries = -1},
     1,
     1,
     {},
     kLegacyWlanServiceUnavailable,
     Service("stop_pending"),
     ""},
    {"MissingService",
     std::nullopt,
     1,
     1,
     {},
     kLegacyWlanServiceUnavailable,
     Service("unknown"),
     "query WlanSvc: OpenServiceW WlanSvc: The specified service does not exist as an installed "
     "service."},
    {"ServiceThatCannotStart",
     ServiceSpec{.name = "WlanSvc", .start_error = win::ERROR_SERVICE_DISABLED},
     1,
     1,
     {},
     kLegacyWlanServiceUnavailable,
     Service("stopped", true, "failed"),
     "start WlanSvc: StartServiceW: The service cannot be started, either because it is disabled "
     "or because it has no enabled devices associated with it."},
    {"ServiceThatStopsAgainDuringTheWait",
     ServiceSpec{.name = "WlanSvc", .pending_queries = 1, .settles_to = win::SERVICE_STOPPED},
     1,
     1,
     {},
     kLegacyWlanServiceUnavailable,
     Service("stopped", true, "failed"),
     "WlanSvc returned to stopped"},
    {"StartedServiceStuckPendingTimesOut",
     ServiceSpec{.name = "WlanSvc", .pending_queries = -1},
     1,
     1,
     {},
     kLegacyWlanServiceUnavailable,
     Service("start_pending", true, "timeout"),
     "context deadline exceeded"},
    // The state word is the wait's last state here too, never a stale
    // "start_pending".
    {"PendingServiceThatStopsIsNotStarted",
     ServiceSpec{.name = "WlanSvc",
                 .state = win::SERVICE_START_PENDING,
                 .pending_queries = 1,
                 .settles_to = win::SERVICE_STOPPED},
     1,
     1,
     {},
     kLegacyWlanServiceUnavailable,
     Service("stopped"),
     "WlanSvc returned to stopped"},
    {"ServiceStuckInStartPendingIsNotStarted",
     ServiceSpec{.name = "WlanSvc", .state = win::SERVICE_START_PENDING, .pending_queries = -1},
     1,
     1,
     {},
     kLegacyWlanServiceUnavailable,
     Service("start_pending"),
     "context deadline exceeded"},
};

// Joins the simulated machine fixture with gtest's parameter access, so each row runs as a test of
// its own with its own fixture object.
class LegacyPreflightTest : public vx::testing::SimMachineTest,
                            public ::testing::WithParamInterface<PreflightCase> {};

// Builds the machine from the row, runs the preflight once, then checks the snapshot, the error
// and what the simulator counted. The machine must be complete before the run, because the
// preflight reads it as it goes.
TEST_P(LegacyPreflightTest, SnapshotAndReason) {
  const PreflightCase& c = GetParam();
  // A row without a service leaves WlanSvc uninstalled, which is what makes the open fail in
  // MissingService.
  if (c.service) {
    ASSERT_TRUE(win::sim::SetService(*c.service));
  }
  for (int i = 0; i < c.wifi_adapters; ++i) {
    win::sim::AdapterSpec wifi = win::sim::WifiAdapterSpec();
    // The index is raised by one so the names start at "Wi-Fi 1" and stay distinct when a row asks
    // for several adapters.
    wifi.friendly_name = "Wi-Fi " + std::to_string(i + 1);
    win::sim::AddAdapter(wifi);
  }
  win::sim::AddAdapter({});  // an Ethernet adapter never counts
  for (int i = 0; i < c.wlan_interfaces; ++i) ASSERT_TRUE(win::sim::AddWlanInterface());
  ASSERT_TRUE(win::sim::SetHostedNetwork(c.hosted));

  // Only pending_queries decides the timing: 3 gives kPatient, -1 gives kFast so that the expected
  // timeout arrives after one second instead of sixty. A missing service counts as settled because
  // there is nothing to wait for.
  const bool settles = !c.service || c.service->pending_queries >= 0;
  LegacyPreflightOutcome out =
      RunLegacyHotspotPreflight(Context::Background(), settles ? kPatient : kFast);
  // Compared on success and failure alike, since a failed run must still hand back what it had
  // learned.
  EXPECT_EQ(out.snapshot, c.snapshot);
  if (c.reason.empty()) {
    EXPECT_FALSE(out.error) << out.error.text();
  } else {
    const auto* e = As<LegacyPreflightError>(out.error);
    // Has to be an ASSERT, because the lines below dereference e.
    ASSERT_NE(e, nullptr) << out.error.text();
    EXPECT_EQ(e->reason, c.reason);
    EXPECT_EQ(out.error.code(), c.reason);
    // The error carries its own snapshot, so code that receives only the error sees the same facts
    // as code holding the outcome.
    EXPECT_EQ(e->snapshot, out.snapshot);
    // The cause of an error without one reads as empty text, so rows such as
    // PausedServiceHasNoCause need no separate branch.
    EXPECT_EQ(out.error.cause().text(), c.cause);
  }
  // At most one start, and only an attempted one is accepted.
  bool accepted = c.snapshot.service_start_attempt && c.service->start_error == 0;
  // The && keeps c.service from being read when no start was attempted, which matters for the row
  // that has no service. ServiceThatCannotStart shows the other half: it is attempted, but its
  // start_error is set, so the expected count is 0.
  EXPECT_EQ(win::sim::ServiceStartCount("WlanSvc"), accepted ? 1 : 0);
  // Every way out closes the service handles and the WLAN handle it opened.
  EXPECT_EQ(win::sim::OpenServiceHandles(), 0);
  EXPECT_EQ(win::sim::OpenWlanHandles(), 0);
}

// The generator turns the row's name into the test's suffix, so a failure names the machine
// instead of an index.
INSTANTIATE_TEST_SUITE_P(Machines, LegacyPreflightTest, ::testing::ValuesIn(kCases),
                         [](const auto& param_info) { return std::string(param_info.param.name); });

using LegacyPreflightProbeTest = vx::testing::SimMachineTest;

// The machine has a Wi-Fi adapter and a ready hosted network, so the reason comes from the failed
// enumeration and not from missing hardware.
TEST_F(LegacyPreflightProbeTest, AnAdapterProbeFailureEndsItBeforeTheWlanQuery) {
  ASSERT_TRUE(win::sim::MakeHostedNetworkReady());
  win::sim::AddAdapter(win::sim::WifiAdapterSpec());
  win::sim::InjectFault(
      {.function = "GetAdaptersAddresses", .error = win::ERROR_NOT_ENOUGH_MEMORY, .count = -1});
  LegacyPreflightOutcome out = RunLegacyHotspotPreflight(Context::Background(), kFast);
  const auto* e = As<LegacyPreflightError>(out.error);
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->reason, kLegacyNoPhysicalWlan);
  // The reason alone cannot tell a failed probe from an absent adapter; the Win32 code kept in the
  // error chain can.
  EXPECT_EQ(FindWin32(out.error), win::ERROR_NOT_ENOUGH_MEMORY);
  // The service words are those of a running service, while the counts stay 0 and the hosted words
  // "unknown", because the run stopped between the two stages.
  EXPECT_EQ(out.snapshot, WithCounts(Ready("unknown", "unknown"), 0, 0));
  EXPECT_EQ(win::sim::WlanCallCount("WlanOpenHandle"), 0);
}

// The context is cancelled before the call, yet the start is still issued and only the wait is cut
// short. The snapshot says "timeout" for this as it does for a passed deadline, so a caller who
// needs to tell them apart must look for ContextCanceled in the error.
TEST_F(LegacyPreflightProbeTest, TheCallersCancellationEndsTheWaitAsATimeout) {
  ASSERT_TRUE(win::sim::SetService({.name = "WlanSvc", .pending_queries = -1}));
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  LegacyPreflightOutcome out = RunLegacyHotspotPreflight(ctx, kFast);
  EXPECT_EQ(out.snapshot.service_start_result, "timeout");
  EXPECT_TRUE(Is(out.error, ContextCanceled()));
  // The service is left in its pending state: giving up the wait does not undo the start.
  EXPECT_EQ(win::sim::ServiceStateOf("WlanSvc"), win::SERVICE_START_PENDING);
}

// Goes through the manager's method instead of the free function. The paused service ends the run
// early, so the text also shows how fields that were not reached are printed: counts as 0 and
// words as "unknown".
TEST_F(LegacyPreflightProbeTest, TheTextNamesEveryField) {
  ASSERT_TRUE(win::sim::SetService({.name = "WlanSvc", .state = win::SERVICE_PAUSED}));
  auto manager = New();
  LegacyPreflightOutcome out = manager->LegacyHotspotPreflightContext(Context::Background());
  EXPECT_EQ(out.error.text(),
            "legacy hotspot preflight failed: reason=legacy_wlan_service_unavailable "
            "service=unknown physical=0 interfaces=0 supported=unknown status=unknown");
}

struct ReasonCase {
  LegacyHotspotPreflight snapshot;
  bool probe_error;
  std::string_view want;
};

// The first row breaks several rules at once and must report the service. The next rows repair one
// field at a time, so the reason moves on to the adapter, the interface and then hosted support.
TEST(LegacyPreflightReasonTest, FirstMatchingRuleWins) {
  // The two start fields are left at their defaults, as no row here varies them.
  auto s = [](std::string service, int physical, int interfaces, std::string supported,
              std::string status) {
    return LegacyHotspotPreflight{.wlan_service_state = std::move(service),
                                  .physical_wlan_count = physical,
                                  .interface_count = interfaces,
                                  .hosted_supported = std::move(supported),
                                  .hosted_status = std::move(status)};
  };
  const ReasonCase cases[] = {
      {s("stopped", 0, 0, "no", "unknown"), false, kLegacyWlanServiceUnavailable},
      {s("running", 0, 0, "no", "unknown"), false, kLegacyNoPhysicalWlan},
      {s("running", 2, 0, "no", "unknown"), false, kLegacyNoWlanInterface},
      {s("running", 2, 1, "no", "inactive"), false, kLegacyHostedNetworkUnsupported},
      {s("running", 2, 1, "yes", "inactive"), false, ""},
      {s("running", 2, 1, "yes", "active"), false, ""},
      {s("running", 2, 1, "yes", "active"), true, kLegacyHostedNetworkProbeFailed},
      {s("running", 2, 1, "yes", "unavailable"), false, kLegacyHostedNetworkProbeFailed},
      {s("running", 2, 1, "unknown", "inactive"), false, kLegacyHostedNetworkProbeFailed},
  };
  for (const ReasonCase& c : cases) {
    // The row with a probe error has a snapshot that would otherwise pass, which proves that the
    // error alone is enough to refuse it.
    Error probe = c.probe_error ? MakeError("probe") : Error();
    // An empty result means that no rule matched, so the machine passes.
    EXPECT_EQ(LegacyPreflightReason(c.snapshot, probe), c.want)
        << c.snapshot.wlan_service_state << " " << c.snapshot.physical_wlan_count << " "
        << c.snapshot.interface_count << " " << c.snapshot.hosted_supported << " "
        << c.snapshot.hosted_status;
  }
}

}  // namespace
}  // namespace vx::winnet
