// The network status subscription on the simulated machine: the delegate's
// entries, the generation and its one-slot queue, the registration and
// its removal, and events from the machine's own changes.
#include "modernhotspot/winrt/network_status.h"

#include <gtest/gtest.h>

#include <chrono>

#include "modernhotspot/winrt/abi_error.h"
#include "modernhotspot/winrt/platform.h"
#include "platform_fixture.h"
#include "tethering_machine.h"
#include "win/errors.h"
#include "win/sim/core/testing.h"
#include "win/sim/network/network_testing.h"
#include "win/sim/winrt/tethering_testing.h"
#include "win/sim/winrt/winrt_testing.h"

namespace vx::modernhotspot::winrt {
namespace {

using namespace std::chrono_literals;

// Long enough that a loaded machine under sanitizers never reaches it.
constexpr auto kPatience = 30s;

NetworkStatusSubscriptionImpl& Impl(const std::unique_ptr<NetworkStatusSubscription>& s) {
  return static_cast<NetworkStatusSubscriptionImpl&>(*s);
}

class NetworkStatusTest : public testing::PlatformTest {
 protected:
  void SetUp() override { machine_ = testing::MakeTetheringMachine(); }
  std::unique_ptr<NetworkStatusSubscription> Subscribe() {
    auto s = platform_.SubscribeNetworkStatus(Context::Background());
    EXPECT_TRUE(s.ok()) << s.error().text();
    return s.ok() ? std::move(*s) : nullptr;
  }
  // The next generation the machine delivers, within a patient bound.
  Result<std::uint64_t> NextChange(NetworkStatusSubscription& s) {
    return s.Changes().Receive(Context::Background(), kPatience);
  }

  testing::TetheringMachine machine_;
  Platform platform_;
};

TEST(NetworkStatusHandlerTest, EntriesAnswerAsADelegateMust) {
  NetworkStatusHandler h(999);
  void* out = &h;
  EXPECT_EQ(NetworkStatusQueryInterface(&h, &win::IID_IInspectable, &out), win::E_NOINTERFACE);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(h.refs(), 1);
  EXPECT_EQ(NetworkStatusQueryInterface(&h, &win::IID_IAgileObject, &out), win::S_OK);
  EXPECT_EQ(out, static_cast<win::INetworkStatusChangedEventHandler*>(&h));
  EXPECT_EQ(h.refs(), 2);
  EXPECT_EQ(NetworkStatusRelease(&h), 1u);
  EXPECT_EQ(NetworkStatusRelease(&h), 0u);
  EXPECT_EQ(NetworkStatusRelease(&h), 0u);
  EXPECT_EQ(NetworkStatusAddRef(&h), 1u);

  EXPECT_EQ(NetworkStatusQueryInterface(nullptr, &win::IID_IUnknown, &out), win::E_POINTER);
  EXPECT_EQ(NetworkStatusQueryInterface(&h, nullptr, &out), win::E_POINTER);
  EXPECT_EQ(NetworkStatusQueryInterface(&h, &win::IID_IUnknown, nullptr), win::E_POINTER);
  EXPECT_EQ(NetworkStatusAddRef(nullptr), 0u);
  EXPECT_EQ(NetworkStatusRelease(nullptr), 0u);
  EXPECT_EQ(NetworkStatusInvoke(nullptr, nullptr), win::E_POINTER);
  // No subscription has this id: nothing to do.
  EXPECT_EQ(NetworkStatusInvoke(&h, nullptr), win::S_OK);
}

TEST_F(NetworkStatusTest, EventsLeaveOnlyTheNewestGenerationAndStopAtClose) {
  auto s = Subscribe();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Generation(), 0u);
  NetworkStatusHandler* h = Impl(s).handler();
  EXPECT_EQ(NetworkStatusInvoke(h, nullptr), win::S_OK);
  EXPECT_EQ(NetworkStatusInvoke(h, nullptr), win::S_OK);
  EXPECT_EQ(s->Generation(), 2u);
  EXPECT_EQ(s->Changes().TryReceive(), std::optional<std::uint64_t>(2));
  EXPECT_EQ(s->Changes().TryReceive(), std::nullopt);

  EXPECT_TRUE(s->Close().ok());
  EXPECT_EQ(win::sim::LiveNetworkStatusRegistrations(), 0);
  // Only a delegate Windows may still hold is kept beyond Close; this one
  // Windows gave back.
  EXPECT_EQ(Impl(s).handler(), h);
  EXPECT_EQ(h->refs(), 1);
  EXPECT_EQ(NetworkStatusInvoke(h, nullptr), win::S_OK);
  EXPECT_EQ(s->Generation(), 2u);
  EXPECT_EQ(s->Changes().TryReceive(), std::nullopt);
}

TEST_F(NetworkStatusTest, SubscriptionsTakeTheNextIdAndHoldOneRegistrationEach) {
  auto a = Subscribe();
  auto b = Subscribe();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(Impl(b).id(), Impl(a).id() + 1);
  EXPECT_EQ(win::sim::LiveNetworkStatusRegistrations(), 2);
  // The machine holds a reference to each delegate while registered.
  EXPECT_EQ(Impl(a).handler()->refs(), 2);
  EXPECT_TRUE(a->Close().ok());
  EXPECT_TRUE(b->Close().ok());
  EXPECT_EQ(win::sim::LiveNetworkStatusRegistrations(), 0);
}

TEST_F(NetworkStatusTest, AFailedRemovalIsTheAnswerOfEveryClose) {
  auto s = Subscribe();
  ASSERT_NE(s, nullptr);
  win::sim::InjectFault({.function = "NetworkInformation.remove_NetworkStatusChanged",
                         .error = static_cast<win::DWORD>(win::E_ACCESSDENIED)});
  Error first = s->Close();
  ASSERT_FALSE(first.ok());
  const ABIError* refused = As<ABIError>(first);
  ASSERT_NE(refused, nullptr) << first.text();
  EXPECT_EQ(refused->op, "NetworkInformation.remove_NetworkStatusChanged");
  EXPECT_EQ(refused->hresult, win::E_ACCESSDENIED);
  // A second removal would have gone through; there is none.
  EXPECT_TRUE(s->Close().SameAs(first));
  EXPECT_EQ(win::sim::LiveNetworkStatusRegistrations(), 1);
  EXPECT_EQ(Impl(s).handler(), nullptr);
}

// Its own deadline bounds the activation's retries: a stopping server that
// would have been asked three times (350 ms of backoff) is given up on at
// the deadline, and the subscription counts as closed all the same.
TEST_F(NetworkStatusTest, ARemovalPastItsDeadlineStillClosesTheSubscription) {
  Platform platform(Timing{.subscription_close_deadline = 50ms});
  auto opened = platform.SubscribeNetworkStatus(Context::Background());
  ASSERT_TRUE(opened.ok()) << opened.error().text();
  std::unique_ptr<NetworkStatusSubscription> s = std::move(*opened);
  NetworkStatusHandler* h = Impl(s).handler();
  win::sim::InjectFault({.function = "RoGetActivationFactory",
                         .argument = "Windows.Networking.Connectivity.NetworkInformation",
                         .error = static_cast<win::DWORD>(win::CO_E_SERVER_STOPPING),
                         .count = -1});
  Error first = s->Close();
  EXPECT_TRUE(Is(first, DeadlineExceeded())) << first.text();
  EXPECT_EQ(
      first.text().rfind(
          "RoGetActivationFactory(Windows.Networking.Connectivity.NetworkInformation) retry: ", 0),
      0u)
      << first.text();
  EXPECT_TRUE(s->Close().SameAs(first));
  // Windows still holds the delegate: it stays, and its events find nothing.
  EXPECT_EQ(Impl(s).handler(), nullptr);
  EXPECT_EQ(win::sim::LiveNetworkStatusRegistrations(), 1);
  EXPECT_EQ(NetworkStatusInvoke(h, nullptr), win::S_OK);
  EXPECT_EQ(s->Generation(), 0u);
  EXPECT_EQ(s->Changes().TryReceive(), std::nullopt);
}

TEST_F(NetworkStatusTest, ARegistrationThatFailsLeavesNoSubscription) {
  win::sim::InjectFault({.function = "NetworkInformation.add_NetworkStatusChanged",
                         .error = static_cast<win::DWORD>(win::E_ACCESSDENIED)});
  auto refused = platform_.SubscribeNetworkStatus(Context::Background());
  ASSERT_FALSE(refused.ok());
  const ABIError* abi = As<ABIError>(refused.error());
  ASSERT_NE(abi, nullptr) << refused.error().text();
  EXPECT_EQ(abi->op, "NetworkInformation.add_NetworkStatusChanged");
  EXPECT_EQ(win::sim::LiveNetworkStatusRegistrations(), 0);

  ASSERT_TRUE(win::sim::DeclareEmptyStatusTokens(1));
  auto empty = platform_.SubscribeNetworkStatus(Context::Background());
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().text(),
            "NetworkInformation.add_NetworkStatusChanged returned empty token");

  auto [ended, cancel] = WithCancel(Context::Background());
  cancel.Cancel();
  auto late = platform_.SubscribeNetworkStatus(ended);
  ASSERT_FALSE(late.ok());
  EXPECT_TRUE(Is(late.error(), ContextCanceled())) << late.error().text();
  EXPECT_EQ(win::sim::LiveNetworkStatusRegistrations(), 1);  // the token 0 one

  ASSERT_TRUE(platform_.Close().ok());
  EXPECT_EQ(platform_.SubscribeNetworkStatus(Context::Background()).error().text(),
            "WinRT platform 已关闭");
}

TEST_F(NetworkStatusTest, TheMachinesChangesArriveAsEvents) {
  auto s = Subscribe();
  ASSERT_NE(s, nullptr);
  struct Case {
    const char* name;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"an address", [] { ASSERT_EQ(win::sim::AddAddress(7, {.address = "10.0.0.6"}), 0u); }},
      {"the hotspot",
       [&] {
         ASSERT_TRUE(win::sim::TurnOnForeignHotspot("Other", machine_.laptop.ethernet.guid,
                                                    machine_.laptop.wifi.guid));
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint64_t before = s->Generation();
    c.change();
    Result<std::uint64_t> got = NextChange(*s);
    ASSERT_TRUE(got.ok()) << got.error().text();
    EXPECT_GT(*got, before);
    while (s->Changes().TryReceive()) {
    }
  }
  EXPECT_TRUE(s->Close().ok());
}

TEST_F(NetworkStatusTest, ALateProfileWakesTheSubscriberWhenItAppears) {
  constexpr auto kDelay = 1s;
  ASSERT_TRUE(win::sim::SetDefaultProfileDelay(kDelay));
  auto s = Subscribe();
  ASSERT_NE(s, nullptr);
  const SteadyTime made = SteadyClock::now();
  testing::AddTun(/*made_now=*/true);
  // Nothing is written once the TUN is made: an event after its profile's
  // delay is the profile appearing.
  for (;;) {
    Result<std::uint64_t> got = NextChange(*s);
    ASSERT_TRUE(got.ok()) << got.error().text();
    if (SteadyClock::now() - made >= kDelay) break;
  }
  EXPECT_TRUE(s->Close().ok());
}

}  // namespace
}  // namespace vx::modernhotspot::winrt
