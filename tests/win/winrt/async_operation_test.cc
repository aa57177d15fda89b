// Asynchronous operations on the machine clock: each declared outcome
// (done after a delay, started until cancelled, done despite a cancel,
// started for ever, cancelled by the system, an error with any code) shows
// through IAsyncInfo, and results are there only once completed.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "win/winrt/winrt_test_support.h"

namespace vx::win {
namespace {

using namespace std::chrono_literals;
using sim::AsyncOutcomeKind;

// Drives a WiFi access request through declared outcomes and watches it through two interfaces of
// one operation: op_ gives the results, info_ the status, error code, cancel and close. SetUp
// fetches the factory, Start declares an outcome and begins an operation with it, and Settled
// polls until that operation leaves Started. TearDown releases whatever the test still holds, so a
// test that releases an interface itself must also null its member.
class AsyncOperationTest : public testing::RuntimeTest {
 protected:
  void SetUp() override {
    RuntimeTest::SetUp();
    ASSERT_EQ(
        Factory(RuntimeClass_Windows_Devices_WiFi_WiFiAdapter, IID_IWiFiAdapterStatics, &statics_),
        S_OK);
  }
  void TearDown() override {
    // info_ came from QueryInterface and so holds a reference of its own besides op_'s. The null
    // checks cover a setup that stopped early.
    if (info_ != nullptr) info_->Release();
    if (op_ != nullptr) op_->Release();
    if (statics_ != nullptr) statics_->Release();
    RuntimeTest::TearDown();
  }

  void Start(const sim::AsyncOutcome& outcome) {
    // The outcome has to be declared before the request, which picks it up when it starts.
    ASSERT_TRUE(sim::DeclareAsyncOutcomes("WiFiAdapter.RequestAccessAsync", {outcome}));
    ASSERT_EQ(statics_->RequestAccessAsync(&op_), S_OK);
    ASSERT_EQ(op_->QueryInterface(IID_IAsyncInfo, reinterpret_cast<void**>(&info_)), S_OK);
  }

  AsyncStatus Status() {
    AsyncStatus s = Started;
    EXPECT_EQ(info_->get_Status(&s), S_OK);
    return s;
  }

  // Polls until the status leaves Started, at most `limit`.
  AsyncStatus Settled(std::chrono::milliseconds limit = 5s) {
    // On a timeout the last status is returned and nothing fails here, so a caller may also expect
    // Started, as the test of the endless operation does.
    auto until = std::chrono::steady_clock::now() + limit;
    AsyncStatus s = Status();
    while (s == Started && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(5ms);
      s = Status();
    }
    return s;
  }

  HRESULT ErrorCode() {
    // Starts at a value other than S_OK, so that reading S_OK proves the call wrote it.
    HRESULT code = 1;
    EXPECT_EQ(info_->get_ErrorCode(&code), S_OK);
    return code;
  }

  IWiFiAdapterStatics* statics_ = nullptr;
  IAsyncOperation<WiFiAccessStatus>* op_ = nullptr;
  IAsyncInfo* info_ = nullptr;
};

TEST_F(AsyncOperationTest, IsStartedUntilItsDelayHasPassed) {
  // The 10 s delay is far longer than the test runs, so the operation is still pending at both
  // checks.
  Start({.kind = AsyncOutcomeKind::kComplete, .delay = 10s});
  EXPECT_EQ(Status(), Started);
  WiFiAccessStatus access{};
  EXPECT_EQ(op_->GetResults(&access), E_ILLEGAL_METHOD_CALL);
}

TEST_F(AsyncOperationTest, CompletesAfterItsDelayWithItsResult) {
  Start({.kind = AsyncOutcomeKind::kComplete, .delay = 50ms});
  EXPECT_EQ(Settled(), Completed);
  EXPECT_EQ(ErrorCode(), S_OK);
  // Starts at a denial, so Allowed can only come from GetResults.
  WiFiAccessStatus access = WiFiAccessStatus_DeniedBySystem;
  EXPECT_EQ(op_->GetResults(&access), S_OK);
  EXPECT_EQ(access, WiFiAccessStatus_Allowed);
}

TEST_F(AsyncOperationTest, ACancelBeforeCompletionCancels) {
  Start({.kind = AsyncOutcomeKind::kComplete, .delay = 10s});
  EXPECT_EQ(info_->Cancel(), S_OK);
  EXPECT_EQ(Status(), Canceled);
  EXPECT_EQ(ErrorCode(), HRESULT_OPERATION_CANCELLED);
}

TEST_F(AsyncOperationTest, StartedUntilCancelled) {
  Start({.kind = AsyncOutcomeKind::kUntilCancelled});
  std::this_thread::sleep_for(20ms);
  EXPECT_EQ(Status(), Started);
  EXPECT_EQ(info_->Cancel(), S_OK);
  EXPECT_EQ(Status(), Canceled);
}

TEST_F(AsyncOperationTest, CompletesDespiteACancel) {
  Start({.kind = AsyncOutcomeKind::kCompleteDespiteCancel, .delay = 50ms});
  // 80 ms is past the declared 50 ms, yet the status is still Started: this kind waits for the
  // cancel before it completes.
  std::this_thread::sleep_for(80ms);
  EXPECT_EQ(Status(), Started);
  EXPECT_EQ(info_->Cancel(), S_OK);
  // Whether completion is immediate or delayed after the cancel is left open; Settled waits for it
  // either way.
  EXPECT_NE(Status(), Canceled);
  EXPECT_EQ(Settled(), Completed);
}

TEST_F(AsyncOperationTest, StaysStartedForEverWhateverHappens) {
  Start({.kind = AsyncOutcomeKind::kForever});
  EXPECT_EQ(info_->Cancel(), S_OK);
  // The cancel was accepted but has no effect, so the wait is cut to 100 ms rather than the
  // default 5 s.
  EXPECT_EQ(Settled(100ms), Started);
  // An operation that is still Started cannot be closed.
  EXPECT_EQ(info_->Close(), E_ILLEGAL_STATE_CHANGE);
}

TEST_F(AsyncOperationTest, TheSystemCancelsAndErrorsCarryTheirCode) {
  struct Case {
    sim::AsyncOutcome outcome;
    AsyncStatus status;
    HRESULT code;
  };
  // With an error code of 0 the status is Error while the code reads as S_OK, so callers have to
  // look at the status and not at the code alone.
  const Case cases[] = {
      {{.kind = AsyncOutcomeKind::kCancelledBySystem}, Canceled, HRESULT_OPERATION_CANCELLED},
      {{.kind = AsyncOutcomeKind::kError, .error_code = E_ACCESSDENIED}, Error, E_ACCESSDENIED},
      {{.kind = AsyncOutcomeKind::kError, .error_code = 0}, Error, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.outcome.kind));
    Start(c.outcome);
    EXPECT_EQ(Settled(), c.status);
    EXPECT_EQ(ErrorCode(), c.code);
    WiFiAccessStatus access{};
    EXPECT_NE(op_->GetResults(&access), S_OK);
    // Start overwrites both pointers, so they are released before the next round; nulling them
    // keeps TearDown from releasing the last pair twice.
    info_->Release();
    op_->Release();
    info_ = nullptr;
    op_ = nullptr;
  }
}

TEST_F(AsyncOperationTest, AClosedOperationRefusesEveryCall) {
  // An outcome left at its defaults completes, and Close is accepted once it has.
  Start({});
  EXPECT_EQ(Settled(), Completed);
  EXPECT_EQ(info_->Close(), S_OK);
  AsyncStatus s{};
  EXPECT_EQ(info_->get_Status(&s), E_ILLEGAL_METHOD_CALL);
  WiFiAccessStatus access{};
  EXPECT_EQ(op_->GetResults(&access), E_ILLEGAL_METHOD_CALL);
}

TEST_F(AsyncOperationTest, DeclaredOutcomesAreTakenInOrder) {
  ASSERT_TRUE(sim::DeclareAsyncOutcomes("WiFiAdapter.RequestAccessAsync",
                                        {{.kind = AsyncOutcomeKind::kError, .error_code = E_FAIL},
                                         {.kind = AsyncOutcomeKind::kCancelledBySystem}}));
  // Three requests meet two declared outcomes: the first two take them in order, and the third
  // falls back to the default, which completes.
  AsyncStatus seen[3];
  for (AsyncStatus& status : seen) {
    IAsyncOperation<WiFiAccessStatus>* op = nullptr;
    ASSERT_EQ(statics_->RequestAccessAsync(&op), S_OK);
    IAsyncInfo* info = nullptr;
    ASSERT_EQ(op->QueryInterface(IID_IAsyncInfo, reinterpret_cast<void**>(&info)), S_OK);
    // The status is read once without polling, so these outcomes must have settled by the time the
    // request returns.
    EXPECT_EQ(info->get_Status(&status), S_OK);
    info->Release();
    op->Release();
  }
  EXPECT_EQ(seen[0], Error);
  EXPECT_EQ(seen[1], Canceled);
  EXPECT_EQ(seen[2], Completed);
}

}  // namespace
}  // namespace vx::win
