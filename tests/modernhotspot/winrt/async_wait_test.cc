// Waiting for asynchronous operations: each terminal status gives its own
// outcome, an ended context sends one Cancel, a result that completes
// anyway is kept only where the caller asked for it, every operation is
// closed, and a grace bounds an operation Windows never ends.
#include "modernhotspot/winrt/async_wait.h"

#include <gtest/gtest.h>

#include <chrono>

#include "modernhotspot/winrt/activation.h"
#include "platform_fixture.h"

namespace vx::modernhotspot::winrt {
namespace {

using namespace std::chrono_literals;
using win::sim::AsyncOutcomeKind;

// Each name serves twice: the simulator finds the declared outcome by it, and the error texts
// begin with it after "winrt".
constexpr char kAccess[] = "WiFiAdapter.RequestAccessAsync";
constexpr char kFind[] = "WiFiAdapter.FindAllAdaptersAsync";

class AsyncWaitTest : public testing::ApartmentTest {
 protected:
  void SetUp() override {
    // The base goes first because activating the factory needs the apartment.
    ApartmentTest::SetUp();
    auto f = ActivationFactory<win::IWiFiAdapterStatics>(
        Context::Background(), win::RuntimeClass_Windows_Devices_WiFi_WiFiAdapter,
        win::IID_IWiFiAdapterStatics);
    ASSERT_TRUE(f.ok()) << f.error().text();
    statics_ = std::move(*f);
  }
  void TearDown() override {
    // The factory is released before the base fixture tears down what it was activated in.
    statics_.reset();
    ApartmentTest::TearDown();
  }

  Ref<win::IAsyncOperation<win::WiFiAccessStatus>> Access(const win::sim::AsyncOutcome& outcome) {
    // The outcome is declared before the call that starts the operation, so that the operation can
    // take it. These checks are EXPECT, since ASSERT cannot be used in a function that returns a
    // value.
    EXPECT_TRUE(win::sim::DeclareAsyncOutcomes(kAccess, {outcome}));
    Ref<win::IAsyncOperation<win::WiFiAccessStatus>> op;
    EXPECT_EQ(statics_->RequestAccessAsync(op.out()), win::S_OK);
    return op;
  }

  Ref<win::IAsyncOperation<win::IVectorView<win::IWiFiAdapter*>*>> Find(
      const win::sim::AsyncOutcome& outcome) {
    EXPECT_TRUE(win::sim::DeclareAsyncOutcomes(kFind, {outcome}));
    Ref<win::IAsyncOperation<win::IVectorView<win::IWiFiAdapter*>*>> op;
    EXPECT_EQ(statics_->FindAllAdaptersAsync(op.out()), win::S_OK);
    return op;
  }

  static bool Closed(win::IUnknown* op) {
    auto info = AsyncInfo(op, "probe");
    win::AsyncStatus s{};
    // A closed operation answers E_ILLEGAL_METHOD_CALL when asked for its status. If the query for
    // the async interface fails, this says false, so a broken probe cannot pass for a closed
    // operation.
    return info.ok() && (*info)->get_Status(&s) == win::E_ILLEGAL_METHOD_CALL;
  }

  // The context is cancelled before it is returned, so a wait given it starts with its context
  // already ended.
  static Context Ended() {
    auto [ctx, cancel] = WithCancel(Context::Background());
    cancel();
    return ctx;
  }

  Ref<win::IWiFiAdapterStatics> statics_;
};

TEST_F(AsyncWaitTest, ACompletedOperationGivesItsResultAndIsClosed) {
  // The delay keeps the operation running when the wait begins, yet is far below the 5 s limit.
  auto op = Access({.delay = 60ms});
  Result<std::int32_t> access = GetAsyncInt32(Context::Background(), op.get(), kAccess, 5s);
  ASSERT_TRUE(access.ok()) << access.error().text();
  EXPECT_EQ(*access, win::WiFiAccessStatus_Allowed);
  EXPECT_TRUE(Closed(op.get()));
}

TEST_F(AsyncWaitTest, EachFailedEndHasItsOwnError) {
  struct Case {
    win::sim::AsyncOutcome outcome;
    std::int32_t status;
    const char* text;
  };
  // A cancel by the system has its own text, as the caller's context is still live. An Error
  // status with code 0 cannot become an ABIError, because 0 means success, so it is reported in
  // words. A real code does become one, under the operation's name with ".Async" added.
  const Case cases[] = {
      {{.kind = AsyncOutcomeKind::kCancelledBySystem},
       win::Canceled,
       "winrt WiFiAdapter.RequestAccessAsync: 操作被系统取消"},
      {{.kind = AsyncOutcomeKind::kError, .error_code = 0},
       win::Error,
       "winrt WiFiAdapter.RequestAccessAsync: async 状态 Error 但 ErrorCode=0x00000000"},
      {{.kind = AsyncOutcomeKind::kError, .error_code = win::E_ACCESSDENIED},
       win::Error,
       "winrt WiFiAdapter.RequestAccessAsync.Async: access_denied_or_missing_wifiControl "
       "(HRESULT=0x80070005)"},
  };
  for (const Case& c : cases) {
    auto op = Access(c.outcome);
    AsyncTerminal end = WaitAsyncTerminal(Context::Background(), op.get(), kAccess, 5s);
    EXPECT_EQ(end.status, c.status);
    EXPECT_FALSE(end.completed_after_cancel);
    EXPECT_EQ(end.err.text(), c.text);
  }
}

TEST_F(AsyncWaitTest, AResultThatCompletesAfterTheContextEndedIsKeptOnlyOnRequest) {
  auto terminal = Find({.kind = AsyncOutcomeKind::kCompleteDespiteCancel, .delay = 50ms});
  // The operation ignores the cancel and completes after 50 ms, well within the 5 s grace. This
  // call returns both the list and the context's error, so the caller must look at both.
  auto [list, err] = GetTerminalAsyncObject(Ended(), terminal.get(), kFind, 5s);
  EXPECT_TRUE(list);
  EXPECT_TRUE(Is(err, ContextCanceled()));
  EXPECT_TRUE(Closed(terminal.get()));

  auto plain = Find({.kind = AsyncOutcomeKind::kCompleteDespiteCancel, .delay = 50ms});
  AsyncTerminal end = WaitAsyncTerminal(Ended(), plain.get(), kFind, 5s);
  EXPECT_EQ(end.status, win::Completed);
  // The flag tells this end from an ordinary completion, as the status is Completed in both.
  EXPECT_TRUE(end.completed_after_cancel);
  auto again = Find({.kind = AsyncOutcomeKind::kCompleteDespiteCancel, .delay = 50ms});
  // The same late completion through the plain getter: the list is not handed out, and the
  // operation must still be closed.
  auto only_error = GetAsyncObject(Ended(), again.get(), kFind, 5s);
  ASSERT_FALSE(only_error.ok());
  EXPECT_TRUE(Is(only_error.error(), ContextCanceled()));
  EXPECT_TRUE(Closed(again.get()));
}

TEST_F(AsyncWaitTest, AnEndedContextCancelsAnOperationThatWaitsForIt) {
  auto op = Access({.kind = AsyncOutcomeKind::kUntilCancelled});
  auto [ctx, cancel] = WithTimeout(Context::Background(), 80ms);
  AsyncTerminal end = WaitAsyncTerminal(ctx, op.get(), kAccess, 5s);
  EXPECT_EQ(end.status, win::Canceled);
  // The status says the operation was cancelled, while the error says why: the 80 ms deadline
  // passed, which is not the same as a cancelled context.
  EXPECT_TRUE(Is(end.err, DeadlineExceeded()));
}

TEST_F(AsyncWaitTest, TheGraceBoundsAnOperationWindowsNeverEnds) {
  auto op = Access({.kind = AsyncOutcomeKind::kForever});
  auto started = SteadyClock::now();
  // The context has already ended, so the 200 ms is the grace after the cancel. The status stays
  // Started because no terminal status was seen, and the error still matches the context's.
  AsyncTerminal end = WaitAsyncTerminal(Ended(), op.get(), kAccess, 200ms);
  EXPECT_GE(SteadyClock::now() - started, 200ms);
  EXPECT_EQ(end.status, win::Started);
  EXPECT_TRUE(Is(end.err, ContextCanceled()));
  EXPECT_NE(end.err.text().find("winrt WiFiAdapter.RequestAccessAsync: 取消后仍未结束"),
            std::string::npos)
      << end.err.text();
}

TEST_F(AsyncWaitTest, AResultReadFailureIsTheAbiErrorOfGetResults) {
  // The operation itself completes; the fault hits the reading of its result. The error therefore
  // names GetResults, and the operation must be closed on this path too.
  win::sim::InjectFault({.function = std::string(kFind) + ".GetResults",
                         .error = static_cast<win::DWORD>(win::E_FAIL)});
  auto op = Find({});
  auto list = GetAsyncObject(Context::Background(), op.get(), kFind, 5s);
  ASSERT_FALSE(list.ok());
  EXPECT_EQ(list.error().text(),
            "winrt WiFiAdapter.FindAllAdaptersAsync.GetResults: hresult_failure "
            "(HRESULT=0x80004005)");
  EXPECT_TRUE(Closed(op.get()));
}

}  // namespace
}  // namespace vx::modernhotspot::winrt
