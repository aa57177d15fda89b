// The MTA runner: the work runs on a thread of its own inside the
// multithreaded apartment and hands back its value and error; a thread
// that cannot join runs no work; the caller's bound after its context
// ended holds while the worker finishes alone.
#include "modernhotspot/winrt/mta_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "modernhotspot/winrt/activation.h"
#include "platform_fixture.h"
#include "win/sim/core/testing.h"

namespace vx::modernhotspot::winrt {
namespace {

using namespace std::chrono_literals;
using MtaRunnerTest = testing::PlatformTest;

// A gate a test opens; waits are bounded so a broken runner fails instead
// of hanging.
class Gate {
 public:
  // Notifies under the lock, so a waiter that returns (and may destroy the
  // gate) does so only after the notification.
  void Open() {
    std::lock_guard lock(mu_);
    open_ = true;
    cv_.notify_all();
  }
  bool Wait(std::chrono::milliseconds limit = 10s) {
    std::unique_lock lock(mu_);
    return cv_.wait_for(lock, limit, [&] { return open_; });
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

TEST_F(MtaRunnerTest, TheWorkRunsOnItsOwnThreadInTheApartment) {
  std::thread::id caller = std::this_thread::get_id();
  MtaResult<int> r = RunMTA<int>(
      Context::Background(),
      [&](const Context&) -> MtaResult<int> {
        EXPECT_NE(std::this_thread::get_id(), caller);
        // Already in the multithreaded apartment.
        EXPECT_EQ(win::RoInitialize(win::RO_INIT_MULTITHREADED), win::S_FALSE);
        win::RoUninitialize();
        return {42, MakeError("both")};
      },
      6s);
  EXPECT_EQ(r.value, 42);
  EXPECT_EQ(r.err.text(), "both");
}

TEST_F(MtaRunnerTest, AThreadThatCannotJoinRunsNoWork) {
  win::sim::InjectFault({.function = "RoInitialize",
                         .argument = "RO_INIT_MULTITHREADED",
                         .error = static_cast<win::DWORD>(win::RPC_E_CHANGED_MODE)});
  bool ran = false;
  MtaResult<int> r = RunMTA<int>(
      Context::Background(),
      [&](const Context&) -> MtaResult<int> {
        ran = true;
        return {7, {}};
      },
      6s);
  EXPECT_FALSE(ran);
  EXPECT_EQ(r.value, 0);
  EXPECT_EQ(r.err.text(), "winrt RoInitialize(MTA): wrong_com_apartment (HRESULT=0x80010106)");
}

TEST_F(MtaRunnerTest, AnEndedContextStillRunsTheWorkWhichDecides) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  MtaResult<int> r = RunMTA<int>(
      ctx,
      [](const Context& c) -> MtaResult<int> {
        auto f = ActivationFactory<win::IWiFiAdapterStatics>(
            c, win::RuntimeClass_Windows_Devices_WiFi_WiFiAdapter, win::IID_IWiFiAdapterStatics);
        return {1, f.ok() ? Error() : f.error()};
      },
      6s);
  EXPECT_EQ(r.value, 1);
  EXPECT_TRUE(Is(r.err, ContextCanceled()));
  EXPECT_NE(r.err.text().find("retry: "), std::string::npos) << r.err.text();
}

TEST_F(MtaRunnerTest, TwoCallsRunSideBySide) {
  std::mutex mu;
  std::condition_variable cv;
  int arrived = 0;
  auto work = [&](const Context&) -> MtaResult<std::thread::id> {
    std::unique_lock lock(mu);
    ++arrived;
    cv.notify_all();
    // Each waits until the other has arrived: only concurrent workers pass.
    bool both = cv.wait_for(lock, 10s, [&] { return arrived == 2; });
    return {std::this_thread::get_id(), both ? Error() : MakeError("alone")};
  };
  MtaResult<std::thread::id> a, b;
  std::thread first([&] { a = RunMTA<std::thread::id>(Context::Background(), work, 6s); });
  b = RunMTA<std::thread::id>(Context::Background(), work, 6s);
  first.join();
  EXPECT_TRUE(a.err.ok());
  EXPECT_TRUE(b.err.ok());
  EXPECT_NE(a.value, b.value);
}

TEST_F(MtaRunnerTest, AfterTheContextEndsTheCallerWaitsOnlyTheGrace) {
  Gate release, finished;
  // Read before the context is made, so its deadline cannot come earlier.
  auto started = SteadyClock::now();
  auto [ctx, cancel] = WithTimeout(Context::Background(), 50ms);
  MtaResult<int> r = RunMTA<int>(
      ctx,
      [&](const Context&) -> MtaResult<int> {
        release.Wait();
        finished.Open();
        return {5, {}};
      },
      200ms);
  EXPECT_GE(SteadyClock::now() - started, 250ms);
  EXPECT_EQ(r.value, 0);
  EXPECT_TRUE(Is(r.err, DeadlineExceeded()));
  release.Open();
  EXPECT_TRUE(finished.Wait());
}

TEST_F(MtaRunnerTest, WithoutAGraceTheCallerWaitsForTheWork) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), 20ms);
  MtaResult<int> r = RunMTA<int>(
      ctx,
      [](const Context& c) -> MtaResult<int> {
        c.Wait(5s);
        std::this_thread::sleep_for(100ms);
        return {9, {}};
      },
      std::nullopt);
  EXPECT_EQ(r.value, 9);
  EXPECT_TRUE(r.err.ok());
}

}  // namespace
}  // namespace vx::modernhotspot::winrt
