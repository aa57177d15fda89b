// Configure, force-start and force-stop of the legacy hosted network
// through the manager, against the simulated WLAN API: what reaches
// Windows, the failing step with its code and reason, the recorded command
// outcomes, and when a start failure is returned at all.
#include "winnet/legacy/legacy_hosted_network.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/services.h"
#include "win/sim/core/testing.h"
#include "win/sim/services/services_testing.h"
#include "win/sim/wlan/wlan_testing.h"
#include "winnet/legacy/legacy_start_error.h"
#include "winnet/legacy/wlan_native_error.h"
#include "winnet/manager.h"

namespace vx::winnet {
namespace {

using namespace std::chrono_literals;

// Runs the manager's start and stop against a simulated WLAN API. A start first configures the
// network and then force-starts it, and LastHotspotCommands() keeps the outcomes as set and start,
// the latter empty when the configure failed. Errors are read on two levels:
// LegacyHotspotStartError gives the phase, reason and exit code of the start, and a native error
// beneath it names the WLAN step that failed.
constexpr const char* kKey = "quest-pass 2";

class LegacyHostedNetworkTest : public vx::testing::SimMachineTest {
 protected:
  // Tests for a stopped service or a failing call begin from this ready state and break one thing.
  void SetUp() override { ASSERT_TRUE(win::sim::MakeHostedNetworkReady()); }
  void TearDown() override {
    EXPECT_EQ(win::sim::OpenWlanHandles(), 0);
    EXPECT_EQ(win::sim::OutstandingWlanMemory(), 0);
  }

  // The defaults form a valid request, so a test names only what it varies.
  Error Start(std::string_view ssid = "VX-Quest", std::string_view key = kKey,
              const Context& ctx = Context::Background()) {
    return manager_.StartHotspotContext(ctx, ssid, key);
  }

  // Gives null when the error holds no native WLAN error, so the tests assert on the result before
  // reading it. They also keep the error in a local while they use the pointer.
  static const WlanHostedNetworkNativeError* Native(const Error& err) {
    return As<WlanHostedNetworkNativeError>(err);
  }

  WinManager manager_;
};

TEST_F(LegacyHostedNetworkTest, StartWritesTheSettingsAndRunsIt) {
  // The streamed Start() is evaluated only when the assertion fails, so a passing test starts the
  // network once.
  ASSERT_FALSE(Start()) << Start().text();
  auto settings = win::sim::HostedNetworkSettingsOf();
  ASSERT_TRUE(settings);
  EXPECT_TRUE(settings->initialized);
  EXPECT_EQ(settings->ssid, "VX-Quest");
  EXPECT_EQ(settings->max_peers, kHostedNetworkMaxPeers);
  EXPECT_EQ(settings->key, kKey);
  EXPECT_TRUE(settings->passphrase);
  EXPECT_TRUE(settings->persistent);
  EXPECT_TRUE(settings->enabled);
  EXPECT_EQ(settings->state, win::wlan_hosted_network_active);

  HotspotCommands commands = manager_.LastHotspotCommands();
  // Both outcomes are optional and must be present before the reads below.
  ASSERT_TRUE(commands.set && commands.start);
  EXPECT_EQ(commands.set->status, "success");
  EXPECT_EQ(commands.set->error_kind, "none");
  EXPECT_EQ(commands.start->status, "success");

  // Stopping leaves what the configure wrote.
  EXPECT_FALSE(manager_.StopHotspot());
  // Fetched again, because the earlier value was taken while the network was running.
  settings = win::sim::HostedNetworkSettingsOf();
  EXPECT_EQ(settings->state, win::wlan_hosted_network_idle);
  EXPECT_EQ(settings->ssid, "VX-Quest");
  EXPECT_TRUE(settings->enabled);
}

TEST_F(LegacyHostedNetworkTest, BoundaryLengthsAreAccepted) {
  // These are the longest lengths accepted: the next test has 33 and 64 refused. The tilde is also
  // the last printable ASCII character.
  std::string ssid(32, 's');
  std::string key(63, '~');
  ASSERT_FALSE(Start(ssid, key));
  auto settings = win::sim::HostedNetworkSettingsOf();
  EXPECT_EQ(settings->ssid, ssid);
  EXPECT_EQ(settings->key, key);  // the simulated API took 64 bytes with the zero
}

TEST_F(LegacyHostedNetworkTest, InvalidSsidOrKeyIsRefusedBeforeAnyWlanCall) {
  // The refused keys are one of 7 characters, one of 64, one with a control character and one with
  // bytes outside ASCII.
  struct Case {
    std::string ssid, key;
    std::string_view operation;
  } cases[] = {
      {"", kKey, kWlanOpValidateSsid},           {std::string(33, 's'), kKey, kWlanOpValidateSsid},
      {"VX", "seven77", kWlanOpValidateKey},     {"VX", std::string(64, 'k'), kWlanOpValidateKey},
      {"VX", "tab\tinside", kWlanOpValidateKey}, {"VX", "caf\xc3\xa9-latte", kWlanOpValidateKey},
  };
  for (const Case& c : cases) {
    Error err = Start(c.ssid, c.key);
    const auto* native = Native(err);
    ASSERT_NE(native, nullptr) << c.ssid << "/" << c.key;
    EXPECT_EQ(native->operation, c.operation);
    EXPECT_EQ(native->code, win::ERROR_INVALID_PARAMETER);
    const auto* start = As<LegacyHotspotStartError>(err);
    ASSERT_NE(start, nullptr);
    EXPECT_EQ(start->phase, "set");
    // ERROR_INVALID_PARAMETER is 87, and the native code is passed on as the exit code.
    EXPECT_EQ(start->exit_code, 87);
    // The hosted network reads supported and idle, yet the same request
    // would fail the same way: not a transient failure, never retried.
    EXPECT_EQ(start->reason, kLegacyStartCommandFailed);
    EXPECT_FALSE(IsLegacyHotspotStartRetryable(err));
    HotspotCommands commands = manager_.LastHotspotCommands();
    ASSERT_TRUE(commands.set);
    // The duration is measured, so it is copied from the record and the comparison covers the
    // other three fields.
    EXPECT_EQ(*commands.set,
              (CommandResult{"failed", 87, commands.set->duration_ms, "exit_nonzero"}));
    EXPECT_FALSE(commands.start);
  }
  // The machine is not replaced between the cases, so this zero holds for all of them together.
  EXPECT_EQ(win::sim::WlanCallCount("WlanHostedNetworkInitSettings"), 0);
  EXPECT_EQ(win::sim::HostedNetworkSettingsOf()->ssid, "");
}

TEST_F(LegacyHostedNetworkTest, TheFirstFailingStepEndsTheConfigure) {
  struct Case {
    const char* function;
    // Two steps go through WlanHostedNetworkSetProperty. The argument picks the enable call, so
    // the connection settings and the key are written before that case fails.
    std::string argument;  // a fault instead of a declared outcome
    win::DWORD code, reason;
    std::string_view operation;
    // The native code where there is one. The first row has code 0, so its reason, whose value is
    // 5, takes that place.
    int exit_code;
  } cases[] = {
      {"WlanHostedNetworkInitSettings", "", 0, win::wlan_hosted_network_reason_elevation_required,
       kWlanOpInit, 5},
      {"WlanHostedNetworkSetProperty", "", win::ERROR_INVALID_PARAMETER,
       win::wlan_hosted_network_reason_bad_parameters, kWlanOpConnection, 87},
      {"WlanHostedNetworkSetSecondaryKey", "", win::ERROR_ACCESS_DENIED,
       win::wlan_hosted_network_reason_read_only, kWlanOpKey, 5},
      {"WlanHostedNetworkSetProperty", "enable", win::ERROR_GEN_FAILURE, 0, kWlanOpEnable, 31},
  };
  for (const Case& c : cases) {
    // A new machine drops the failure set by the previous case and starts the call counts again,
    // while the manager stays the same throughout.
    vx::testing::ScopedSimMachine machine;
    ASSERT_TRUE(win::sim::MakeHostedNetworkReady());
    if (c.argument.empty()) {
      ASSERT_TRUE(win::sim::FailWlanCall(c.function, c.code, c.reason));
    } else {
      win::sim::InjectFault({.function = c.function, .argument = c.argument, .error = c.code});
    }
    Error err = Start();
    const auto* native = Native(err);
    ASSERT_NE(native, nullptr) << c.operation;
    EXPECT_EQ(native->operation, c.operation);
    EXPECT_EQ(native->code, c.code);
    EXPECT_EQ(native->reason, c.reason);
    // The record is replaced by each start, so this reads the outcome of the case at hand.
    EXPECT_EQ(manager_.LastHotspotCommands().set->exit_code, c.exit_code) << c.operation;
    // A configure that fails at any step must not go on to the force start.
    EXPECT_EQ(win::sim::WlanCallCount("WlanHostedNetworkForceStart"), 0);
    EXPECT_NE(win::sim::HostedNetworkSettingsOf()->state, win::wlan_hosted_network_active);
    // Each case's machine resets the process's handles, hiding a leak from
    // TearDown: check before it goes.
    EXPECT_EQ(win::sim::OpenWlanHandles(), 0) << c.operation;
    EXPECT_EQ(win::sim::OutstandingWlanMemory(), 0) << c.operation;
  }
}

TEST_F(LegacyHostedNetworkTest, AServiceThatStoppedMakesTheStateUnknown) {
  ASSERT_TRUE(win::sim::SetService({.name = "WlanSvc"}));
  Error err = Start();
  const auto* native = Native(err);
  ASSERT_NE(native, nullptr);
  // Opening the WLAN handle is the first step to need the service, so the failure is named after
  // it and no setting is written.
  EXPECT_EQ(native->operation, "set/open");
  EXPECT_EQ(native->code, win::ERROR_SERVICE_NOT_ACTIVE);
  const auto* start = As<LegacyHotspotStartError>(err);
  // The state read after the failure comes from a stopped service, which answers unknown and
  // unavailable as in the read-only query. With support unknown, the start is not offered for a
  // retry.
  EXPECT_EQ(start->reason, kLegacyStartStateUnknown);
  EXPECT_EQ(start->hosted_supported, "unknown");
  EXPECT_EQ(start->hosted_status, "unavailable");
  EXPECT_FALSE(IsLegacyHotspotStartRetryable(err));
  // The manager reports the stopped service and does not start it by itself.
  EXPECT_EQ(win::sim::ServiceStartCount("WlanSvc"), 0);
}

TEST_F(LegacyHostedNetworkTest, AForceStartFailureWithALiveContextOnlyShowsInTheRecord) {
  ASSERT_TRUE(win::sim::FailWlanCall("WlanHostedNetworkForceStart", win::ERROR_INVALID_STATE,
                                     win::wlan_hosted_network_reason_interface_unavailable));
  // The return value is the same as for a network that runs. A caller that needs to know must read
  // the recorded start outcome or the state of the network.
  EXPECT_FALSE(Start());
  HotspotCommands commands = manager_.LastHotspotCommands();
  ASSERT_TRUE(commands.start);
  EXPECT_EQ(commands.start->status, "failed");
  // The native code 5023 is recorded, not the reason given with it.
  EXPECT_EQ(commands.start->exit_code, static_cast<int>(win::ERROR_INVALID_STATE));
  EXPECT_EQ(commands.start->error_kind, "exit_nonzero");
  EXPECT_EQ(commands.set->status, "success");
}

// The call answers only once the deadline has passed.
TEST_F(LegacyHostedNetworkTest, AForceStartPastTheDeadlineIsJudgedByWhatWindowsDid) {
  struct Case {
    const char* name;
    win::DWORD error;
    bool started;
  };
  const Case cases[] = {{"succeeds", 0, true}, {"fails", win::ERROR_INVALID_STATE, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The first case leaves the network running. Without this stop, the failing case could not
    // expect to find it idle.
    ASSERT_FALSE(manager_.StopHotspot());
    // The held call does not answer until it is released below, which lets the test place the
    // answer after the deadline.
    win::sim::InjectFault(
        {.function = "WlanHostedNetworkForceStart", .error = c.error, .hold = true});
    // Long enough for the configure to finish first on a loaded machine.
    auto [ctx, cancel] = WithTimeout(Context::Background(), 1500ms);
    Error err;
    // The context is copied into the thread, while err is shared: the thread writes it and the
    // test reads it only after the join.
    std::thread starter([&, ctx = ctx] { err = Start("VX-Quest", kKey, ctx); });
    // The order matters: the call must be held, then the deadline must pass, and only then is it
    // released. An earlier release would test an ordinary start. These checks do not return on
    // failure, because leaving with the thread unjoined would end the process.
    EXPECT_TRUE(win::sim::WaitForHeldCalls("WlanHostedNetworkForceStart", 1, 5s));
    EXPECT_TRUE(ctx.Wait(5s));
    win::sim::ReleaseHeldCalls("WlanHostedNetworkForceStart");
    starter.join();

    const auto settings = win::sim::HostedNetworkSettingsOf();
    ASSERT_TRUE(settings);
    const CommandResult recorded = *manager_.LastHotspotCommands().start;
    // The duration covers the time the call was held. Of the 1500 ms allowed, this leaves up to
    // 500 ms for the configure that runs first.
    EXPECT_GE(recorded.duration_ms, 1000);
    if (c.started) {
      // The caller goes on to prove the running hosted network its own.
      EXPECT_FALSE(err) << err.text();
      EXPECT_EQ(settings->state, win::wlan_hosted_network_active);
      // The deadline had passed, yet the record says success and not timeout, because Windows did
      // start the network.
      EXPECT_EQ(recorded, (CommandResult{"success", 0, recorded.duration_ms, "none"}));
      continue;
    }
    // The same native failure under a live context is only recorded. Here the context has ended,
    // so it is returned as well.
    const auto* start = As<LegacyHotspotStartError>(err);
    ASSERT_NE(start, nullptr) << err.text();
    EXPECT_EQ(start->phase, "start");
    EXPECT_EQ(start->exit_code, static_cast<int>(win::ERROR_INVALID_STATE));
    EXPECT_EQ(settings->state, win::wlan_hosted_network_idle);
    EXPECT_EQ(recorded.status, "failed");
  }
}

TEST_F(LegacyHostedNetworkTest, AnEndedContextRunsNothing) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  Error err = Start("VX-Quest", kKey, ctx);
  const auto* start = As<LegacyHotspotStartError>(err);
  ASSERT_NE(start, nullptr);
  // The reason comes from the canceled context, not from the state of the network.
  EXPECT_EQ(start->reason, kLegacyStartCanceled);
  EXPECT_EQ(start->error_kind, "exec_failed");
  // Both words stay unknown because the state is not read after a cancel, and the count of
  // WlanOpenHandle calls below confirms it.
  EXPECT_EQ(start->hosted_supported, "unknown");
  EXPECT_EQ(start->hosted_status, "unknown");
  EXPECT_EQ(win::sim::WlanCallCount("WlanOpenHandle"), 0);
  HotspotCommands commands = manager_.LastHotspotCommands();
  // No native code exists, so the exit code is -1. The configure is still recorded although it
  // never ran.
  EXPECT_EQ(*commands.set, (CommandResult{"failed", -1, commands.set->duration_ms, "exec_failed"}));
  EXPECT_FALSE(commands.start);
}

TEST_F(LegacyHostedNetworkTest, StopFailuresCarryTheNativeValues) {
  ASSERT_TRUE(win::sim::FailWlanCall("WlanHostedNetworkForceStop", win::ERROR_INVALID_STATE,
                                     win::wlan_hosted_network_reason_interface_unavailable));
  Error err = manager_.StopHotspot();
  // ERROR_INVALID_STATE is 5023, and the text carries the reason next to it, so a log line holds
  // both values.
  EXPECT_EQ(err.text(),
            "stop hostednetwork failed: WLAN Hosted Network operation=stop/force native=5023 "
            "reason=12");
  ASSERT_NE(Native(err), nullptr);

  // With the service stopped, the failure moves to the opening of the handle. The force stop is
  // not reached, so its reason 12 gives way to 0.
  ASSERT_TRUE(win::sim::SetService({.name = "WlanSvc"}));
  err = manager_.StopHotspot();
  EXPECT_EQ(err.text(),
            "stop hostednetwork failed: WLAN Hosted Network operation=stop/open native=1062 "
            "reason=0");
}

}  // namespace
}  // namespace vx::winnet
