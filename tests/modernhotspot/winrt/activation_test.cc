// Activation factories: up to three attempts on CO_E_SERVER_STOPPING with
// 100 and 250 ms between them, one attempt on anything else, none once the
// context has ended; the statistics count what was made.
#include "modernhotspot/winrt/activation.h"

#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "modernhotspot/winrt/abi_error.h"
#include "modernhotspot/winrt/timing.h"
#include "platform_fixture.h"
#include "win/sim/core/testing.h"

namespace vx::modernhotspot::winrt {
namespace {

using namespace std::chrono_literals;

// The schedule on a driven clock: each wait moves the clock by its delay.
struct Driven {
  // One answer for each attempt, the last repeating once the list runs out, so a single
  // CO_E_SERVER_STOPPING stands for a server that never recovers. It must hold at least one entry,
  // since the index is bounded by size() - 1.
  std::vector<win::HRESULT> answers;
  std::vector<SteadyDuration> waits;
  // Nothing but a wait moves this clock, which lets the elapsed time be compared exactly.
  SteadyTime now{};
  // Makes a wait report a cancelled context, as if the context had ended while the schedule slept.
  bool cut_wait_short = false;

  ActivationRetry Run(const Context& ctx) {
    // Counts the calls of this run, so every Run starts again from the first answer.
    std::size_t next = 0;
    return RetryActivationWith(
        ctx, kActivationRetryDelays, [this] { return now; },
        [this](const Context&, SteadyDuration d) -> Error {
          waits.push_back(d);
          now += d;
          return cut_wait_short ? ContextCanceled() : Error();
        },
        [&] { return answers[std::min(next++, answers.size() - 1)]; });
  }
};

TEST(ActivationRetryTest, TheScheduleFollowsTheAnswers) {
  struct Case {
    std::vector<win::HRESULT> answers;
    int attempts;
    win::HRESULT last;
    std::vector<SteadyDuration> waits;
  };
  // The third row runs the whole schedule: attempt, 100 ms, attempt, 250 ms, attempt, which is 350
  // ms elapsed and no wait after the last failure. In the final row the second attempt fails
  // differently, which ends the schedule before the 250 ms wait.
  const Case cases[] = {
      {{win::S_OK}, 1, win::S_OK, {}},
      {{win::CO_E_SERVER_STOPPING, win::S_OK}, 2, win::S_OK, {100ms}},
      {{win::CO_E_SERVER_STOPPING}, 3, win::CO_E_SERVER_STOPPING, {100ms, 250ms}},
      {{win::E_ACCESSDENIED}, 1, win::E_ACCESSDENIED, {}},
      {{win::CO_E_SERVER_STOPPING, win::REGDB_E_CLASSNOTREG}, 2, win::REGDB_E_CLASSNOTREG, {100ms}},
  };
  for (const Case& c : cases) {
    Driven d{.answers = c.answers};
    ActivationRetry r = d.Run(Context::Background());
    EXPECT_EQ(r.attempts, c.attempts);
    EXPECT_EQ(r.last, c.last);
    EXPECT_EQ(d.waits, c.waits);
    // A failing HRESULT is reported in last; err stays empty unless the context ended, even after
    // three failed attempts.
    EXPECT_TRUE(r.err.ok());
    SteadyDuration waited{};
    for (SteadyDuration w : c.waits) waited += w;
    EXPECT_EQ(r.elapsed, waited);
  }
}

TEST(ActivationRetryTest, AnEndedContextStopsBeforeTheNextAttempt) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  Driven before{.answers = {win::S_OK}};
  ActivationRetry r = before.Run(ctx);
  EXPECT_EQ(r.attempts, 0);
  EXPECT_TRUE(Is(r.err, ContextCanceled()));

  // Here the context is live for the first attempt and ends in the wait after it. That attempt
  // still counts, and its HRESULT is kept beside the cancellation.
  Driven during{.answers = {win::CO_E_SERVER_STOPPING}, .cut_wait_short = true};
  r = during.Run(Context::Background());
  EXPECT_EQ(r.attempts, 1);
  EXPECT_EQ(r.last, win::CO_E_SERVER_STOPPING);
  EXPECT_TRUE(Is(r.err, ContextCanceled()));
}

using ActivationTest = testing::ApartmentTest;

constexpr const char* kWiFi = win::RuntimeClass_Windows_Devices_WiFi_WiFiAdapter;

TEST_F(ActivationTest, AServerThatKeepsStoppingGetsThreeAttempts) {
  // A count of -1 keeps the fault in place for all three attempts.
  win::sim::InjectFault({.function = "RoGetActivationFactory",
                         .argument = kWiFi,
                         .error = static_cast<win::DWORD>(win::CO_E_SERVER_STOPPING),
                         .count = -1});
  ActivationRetryStats stats;
  auto started = SteadyClock::now();
  auto factory = ActivationFactory<win::IWiFiAdapterStatics>(Context::Background(), kWiFi,
                                                             win::IID_IWiFiAdapterStatics, &stats);
  SteadyDuration took = SteadyClock::now() - started;
  ASSERT_FALSE(factory.ok());
  const ABIError* abi = FindABIError(factory.error());
  ASSERT_NE(abi, nullptr);
  EXPECT_EQ(abi->attempts, 3);
  // The real clock runs here, so 100 + 250 = 350 ms is a lower bound; sleeping may take longer.
  EXPECT_GE(abi->duration_ms, 350);
  EXPECT_GE(took, 350ms);
  // The text is matched up to the duration, whose digits vary from run to run.
  EXPECT_NE(factory.error().text().find("(HRESULT=0x80080008 attempts=3 duration_ms="),
            std::string::npos)
      << factory.error().text();
  EXPECT_EQ(stats.attempts, 3);
  EXPECT_GE(stats.duration, 350ms);
}

TEST_F(ActivationTest, AnyOtherFailureIsOneAttemptInTheLongForm) {
  win::sim::InjectFault({.function = "RoGetActivationFactory",
                         .argument = kWiFi,
                         .error = static_cast<win::DWORD>(win::E_ACCESSDENIED)});
  auto factory = ActivationFactory<win::IWiFiAdapterStatics>(Context::Background(), kWiFi,
                                                             win::IID_IWiFiAdapterStatics);
  ASSERT_FALSE(factory.ok());
  // rfind with position 0 tests for a prefix. Even a single attempt carries attempts and duration,
  // because factories use the long form.
  EXPECT_EQ(factory.error().text().rfind(
                "winrt RoGetActivationFactory(Windows.Devices.WiFi.WiFiAdapter): "
                "access_denied_or_missing_wifiControl (HRESULT=0x80070005 attempts=1 duration_ms=",
                0),
            0u)
      << factory.error().text();
}

TEST_F(ActivationTest, AnEndedContextMakesNoAttempt) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  ActivationRetryStats stats;
  auto factory =
      ActivationFactory<win::IWiFiAdapterStatics>(ctx, kWiFi, win::IID_IWiFiAdapterStatics, &stats);
  ASSERT_FALSE(factory.ok());
  // No call was made, so there is no HRESULT to report: the text names the retry and the context's
  // error instead of a winrt failure.
  EXPECT_EQ(factory.error().text(),
            "RoGetActivationFactory(Windows.Devices.WiFi.WiFiAdapter) retry: context canceled");
  EXPECT_TRUE(Is(factory.error(), ContextCanceled()));
  EXPECT_EQ(stats.attempts, 0);
}

TEST_F(ActivationTest, TheFactoryIsTheCallersToRelease) {
  ActivationRetryStats stats;
  auto factory = ActivationFactory<win::IWiFiAdapterStatics>(Context::Background(), kWiFi,
                                                             win::IID_IWiFiAdapterStatics, &stats);
  ASSERT_TRUE(factory.ok()) << factory.error().text();
  // Counted while the factory is still in scope: the one live reference is the caller's. A higher
  // count would mean that activation kept a reference of its own.
  EXPECT_EQ(win::sim::LiveRuntimeReferences(), 1);
  EXPECT_EQ(stats.attempts, 1);
}

TEST_F(ActivationTest, InstancesAreActivatedOnceWithoutRetry) {
  auto missing = ActivateInstance("Windows.Nothing.Here");
  ASSERT_FALSE(missing.ok());
  // The text ends after the HRESULT, without attempts or duration, which tells this path from that
  // of the factories.
  EXPECT_EQ(missing.error().text(),
            "winrt RoActivateInstance(Windows.Nothing.Here): runtime_class_not_registered "
            "(HRESULT=0x80040154)");
}

}  // namespace
}  // namespace vx::modernhotspot::winrt
