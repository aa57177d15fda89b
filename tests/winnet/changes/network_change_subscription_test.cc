// The change subscription: every route or interface notification advances
// the generation, the queue keeps only the newest, and closing (once, with
// its first failure kept) leaves nothing registered and nothing counted.
#include "winnet/changes/network_change_subscription.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <thread>

#include "base/context.h"
#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/iphlpapi.h"
#include "win/sim/core/testing.h"
#include "win/sim/network/network_testing.h"

namespace vx::winnet {
namespace {

using namespace std::chrono_literals;
using Subscription = std::shared_ptr<NetworkChangeSubscription>;

// Patient: notifications come on the machine's threads, slow under load.
constexpr auto kPatience = 20s;

// Whether `s` reaches generation `n` in time.
bool ReachesGeneration(NetworkChangeSubscription& s, std::uint64_t n) {
  // The steady clock keeps the time limit unaffected by changes to the system time.
  auto deadline = std::chrono::steady_clock::now() + kPatience;
  // Polls because the counter moves on other threads. Going past n also counts as reached, so
  // tests that need an exact count compare Generation() afterwards.
  while (s.Generation() < n) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

win::DWORD AddRoute(const char* destination) {
  return win::sim::AddRoute({.destination = destination, .index = 12});
}

// The laptop is built before any subscription exists, so its own adapters and routes are not
// counted and a new subscription starts at generation 0.
class NetworkChangeSubscriptionTest : public vx::testing::SimMachineTest {
 protected:
  void SetUp() override { win::sim::MakeLaptop(); }

  // Gives null after a recorded failure. EXPECT is used because gtest's ASSERT macros cannot
  // return from a function with a result, so callers have to check the pointer themselves.
  Subscription Subscribe() {
    auto s = SubscribeNetworkChanges(Context());
    EXPECT_TRUE(s.ok()) << s.error().text();
    return s.ok() ? *s : nullptr;
  }
};

TEST_F(NetworkChangeSubscriptionTest, ABurstLeavesOneValueTheNewestGeneration) {
  Subscription s = Subscribe();
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Generation(), 0u);
  // Three routes in one call still make three notifications, so the generation ends at 3 and not
  // at 1.
  ASSERT_EQ(win::sim::AddRoutes({{.destination = "10.1.0.0/16", .index = 12},
                                 {.destination = "10.2.0.0/16", .index = 12},
                                 {.destination = "10.3.0.0/16", .index = 7}}),
            0u);
  // TryReceive does not wait, so the whole burst must have arrived before the queue is read.
  ASSERT_TRUE(ReachesGeneration(*s, 3));
  // Only 3 is left: the values 1 and 2 gave way to it, and the next read finds the queue empty.
  EXPECT_EQ(s->Changes().TryReceive(), 3u);
  EXPECT_EQ(s->Changes().TryReceive(), std::nullopt);
  EXPECT_EQ(s->Generation(), 3u);
  EXPECT_TRUE(s->Close().ok());
}

TEST_F(NetworkChangeSubscriptionTest, RouteAndInterfaceChangesBothWakeTheReader) {
  struct Case {
    const char* name;
    std::function<win::DWORD()> change;
  };
  const Case cases[] = {
      {"route added", [] { return AddRoute("203.0.113.0/24"); }},
      {"IPv6 route added",
       [] { return win::sim::AddRoute({.destination = "2001:db8::/32", .index = 7}); }},
      {"link down", [] { return win::sim::SetAdapterOperStatus(7, win::IfOperStatusDown); }},
      {"adapter added",
       [] {
         win::sim::AdapterSpec spec;
         spec.friendly_name = "Ethernet 2";
         spec.index = 30;
         // AddAdapter gives back the adapter, not a status, so the index it received is turned
         // into the 0-or-error form that the other cases return.
         return win::sim::AddAdapter(spec).index == 30 ? win::DWORD{0} : win::ERROR_GEN_FAILURE;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Subscription s = Subscribe();
    ASSERT_NE(s, nullptr);
    ASSERT_EQ(c.change(), 0u);
    // Blocks until a value comes or the patience runs out, so a change that wakes nobody fails
    // here.
    auto woken = s->Changes().Receive(Context(), kPatience);
    ASSERT_TRUE(woken.ok()) << woken.error().text();
    // One change may raise several notifications, so the value is only bounded: at least 1, and no
    // more than the generation read after it.
    EXPECT_GE(*woken, 1u);
    EXPECT_LE(*woken, s->Generation());
    EXPECT_TRUE(s->Close().ok());
  }
}

TEST_F(NetworkChangeSubscriptionTest, SubscriptionsCountIndependently) {
  Subscription first = Subscribe();
  ASSERT_EQ(AddRoute("203.0.113.0/24"), 0u);
  // The first route must be counted before the second subscription exists; a late notification
  // could otherwise reach that one too and spoil its count of 1.
  ASSERT_TRUE(ReachesGeneration(*first, 1));
  Subscription second = Subscribe();
  ASSERT_EQ(AddRoute("198.51.100.0/24"), 0u);
  ASSERT_TRUE(ReachesGeneration(*first, 2));
  ASSERT_TRUE(ReachesGeneration(*second, 1));
  EXPECT_EQ(first->Generation(), 2u);
  EXPECT_EQ(second->Generation(), 1u);
  EXPECT_EQ(first->Changes().TryReceive(), 2u);
  EXPECT_EQ(second->Changes().TryReceive(), 1u);
}

TEST_F(NetworkChangeSubscriptionTest, NothingCountsAfterClose) {
  Subscription closed = Subscribe();
  // The witness shows when a notification has been delivered. Without it, an unchanged count on
  // the closed subscription could just mean that the check came too early.
  Subscription witness = Subscribe();
  ASSERT_EQ(AddRoute("203.0.113.0/24"), 0u);
  ASSERT_TRUE(ReachesGeneration(*closed, 1));
  // Empties the queue, so that a value found after the close could only be a new one.
  ASSERT_TRUE(closed->Changes().TryReceive().has_value());
  EXPECT_TRUE(closed->Close().ok());
  // Each subscription holds two registrations, one for routes and one for interfaces: four before
  // the close, two after it.
  EXPECT_EQ(win::sim::LiveChangeNotifications(), 2);  // the witness's two

  ASSERT_EQ(AddRoute("198.51.100.0/24"), 0u);
  // The witness has now seen both routes, while the closed subscription must still stand at 1.
  ASSERT_TRUE(ReachesGeneration(*witness, 2));
  EXPECT_EQ(closed->Generation(), 1u);
  EXPECT_EQ(closed->Changes().TryReceive(), std::nullopt);
}

TEST_F(NetworkChangeSubscriptionTest, CloseRunsOnceAndKeepsItsFirstFailure) {
  Subscription s = Subscribe();
  Subscription witness = Subscribe();
  // The fault hits only the first cancel, the route's; the interface registration is then
  // cancelled normally.
  win::sim::InjectFault({.function = "CancelMibChangeNotify2", .error = win::ERROR_GEN_FAILURE});
  Error first = s->Close();
  EXPECT_TRUE(IsWin32(first, win::ERROR_GEN_FAILURE)) << first.text();
  // A second close cancels nothing again (that would succeed now).
  Error second = s->Close();
  // The stored error itself comes back, not a new one with the same code.
  EXPECT_TRUE(second.SameAs(first));
  // The route registration outlived its failed cancel; its calls find
  // the subscription gone all the same.
  EXPECT_EQ(win::sim::LiveChangeNotifications(), 3);
  // The surviving registration still fires for this route, so the callback runs for a closed
  // subscription and must change nothing.
  ASSERT_EQ(AddRoute("203.0.113.0/24"), 0u);
  ASSERT_TRUE(ReachesGeneration(*witness, 1));
  EXPECT_EQ(s->Generation(), 0u);
}

TEST_F(NetworkChangeSubscriptionTest, AFailedRegistrationLeavesNothingBehind) {
  // Either registration may be the one that fails. Whichever was already made has to be cancelled
  // again, or its callback would outlive the subscription that was never handed out.
  for (const char* function : {"NotifyRouteChange2", "NotifyIpInterfaceChange"}) {
    SCOPED_TRACE(function);
    win::sim::InjectFault({.function = function, .error = win::ERROR_NOT_ENOUGH_MEMORY});
    auto s = SubscribeNetworkChanges(Context());
    ASSERT_FALSE(s.ok());
    EXPECT_TRUE(IsWin32(s.error(), win::ERROR_NOT_ENOUGH_MEMORY)) << s.error().text();
    EXPECT_EQ(win::sim::LiveChangeNotifications(), 0);
  }
}

TEST_F(NetworkChangeSubscriptionTest, AnEndedContextRegistersNothing) {
  auto [ctx, cancel] = WithCancel(Context());
  // Cancelled before the call, so the context has to be checked before anything is registered.
  cancel();
  auto s = SubscribeNetworkChanges(ctx);
  ASSERT_FALSE(s.ok());
  EXPECT_TRUE(Is(s.error(), ContextCanceled()));
  EXPECT_EQ(win::sim::LiveChangeNotifications(), 0);
}

TEST_F(NetworkChangeSubscriptionTest, DroppingTheLastReferenceCloses) {
  // The temporary is the only owner, so the reset destroys the subscription with no Close call;
  // its destructor has to cancel both registrations.
  Subscribe().reset();
  EXPECT_EQ(win::sim::LiveChangeNotifications(), 0);
}

}  // namespace
}  // namespace vx::winnet
