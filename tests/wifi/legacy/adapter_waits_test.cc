// The adapter waits on the machine's adapter list: one that joins late is
// found on a later try, one that stays down or two that are up fail every
// listing, and an ended context returns at once.
#include "wifi/legacy/adapter_waits.h"

#include <gtest/gtest.h>

#include "support/sim_machine.h"
#include "win/sim/network/network_testing.h"

namespace vx::wifi {
namespace {

using namespace std::chrono_literals;

// Runs the two retrying adapter lookups against a simulated adapter list and checks which adapter
// or error comes back and how many listings that took. Hosted builds the simulated adapters, the
// fixture owns the manager the lookups read and the observer that counts listings, and each test
// arranges the machine before it calls a lookup. One lookup insists on a single match that is up,
// while the other accepts a match that is down.
win::sim::AdapterSpec Hosted(const char* name, win::IF_OPER_STATUS status) {
  return {.friendly_name = name,
          .description = "Microsoft Hosted Network Virtual Adapter",
          .oper_status = status,
          .hardware = false};
}

class AdapterWaitsTest : public vx::testing::SimMachineTest {
 protected:
  std::shared_ptr<winnet::Manager> m_ = winnet::New();
  // Adds up over every lookup in a test that is given count_, so a test that checks two runs sets
  // it back to zero in between.
  int listings_ = 0;
  AdapterListObserver count_ = [this](const std::vector<winnet::Adapter>&) { ++listings_; };
};

TEST_F(AdapterWaitsTest, AnUpAdapterThatJoinsLateIsFoundOnALaterListing) {
  const auto joined =
      win::sim::AddAdapterAfterCalls(Hosted("Local Area Connection* 12", win::IfOperStatusUp), 2);
  // The lower-case text matches the description, not the friendly name, so the match ignores case
  // and looks beyond the name.
  auto found = FindUpAdapterRetryContextObserved(Context(), *m_, "hosted network", 20, 1ms, count_);
  ASSERT_TRUE(found.ok()) << found.error().text();
  EXPECT_EQ(found->index, joined.index);
  EXPECT_GT(listings_, 1) << "found only once it joined";
}

TEST_F(AdapterWaitsTest, ADownMatchOrTwoUpMatchesFailEveryListing) {
  const auto down =
      win::sim::AddAdapter(Hosted("Local Area Connection* 12", win::IfOperStatusDown));
  auto none = FindUpAdapterRetryContextObserved(Context(), *m_, "Hosted Network", 4, 1ms, count_);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text(), kMatchingAdapterNotUp);
  // All four tries are used: a match that is down may still come up, so it does not end the wait
  // early.
  EXPECT_EQ(listings_, 4);

  // Raising the first adapter and adding a second makes the match ambiguous, which is retried like
  // a missing one.
  ASSERT_EQ(win::sim::SetAdapterOperStatus(down.index, win::IfOperStatusUp), 0u);
  win::sim::AddAdapter(Hosted("Local Area Connection* 13", win::IfOperStatusUp));
  listings_ = 0;
  auto two = FindUpAdapterRetryContextObserved(Context(), *m_, "Hosted Network", 4, 1ms, count_);
  ASSERT_FALSE(two.ok());
  EXPECT_EQ(two.error().text(), kSeveralMatchingAdaptersUp);
  EXPECT_EQ(listings_, 4);
}

TEST_F(AdapterWaitsTest, TheNameLookupTakesADownAdapterAndReturnsTheLastErrorOtherwise) {
  auto missing = FindAdapterRetryContext(Context(), *m_, "vudud", 3, 1ms);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().text(), "winnet: 未找到网卡匹配 \"vudud\"");

  const auto tun = win::sim::AddAdapterAfterCalls({.friendly_name = "vudud",
                                                   .description = "Wintun",
                                                   .oper_status = win::IfOperStatusDown,
                                                   .hardware = false},
                                                  1);
  auto found = FindAdapterRetryContext(Context(), *m_, "VUDUD", 3, 1ms);
  ASSERT_TRUE(found.ok()) << found.error().text();
  EXPECT_EQ(found->index, tun.index);
}

TEST_F(AdapterWaitsTest, AnEndedContextReturnsItsErrorAfterTheTry) {
  auto [ctx, cancel] = WithCancel(Context());
  cancel.Cancel();
  // With 20 tries 10s apart, ignoring the cancellation would take minutes; the single listing
  // shows the context is looked at after a try, not before it.
  auto up = FindUpAdapterRetryContextObserved(ctx, *m_, "Hosted Network", 20, 10s, count_);
  ASSERT_FALSE(up.ok());
  EXPECT_TRUE(Is(up.error(), ContextCanceled()));
  EXPECT_EQ(listings_, 1);
  auto named = FindAdapterRetryContext(ctx, *m_, "vudud", 10, 10s);
  ASSERT_FALSE(named.ok());
  EXPECT_TRUE(Is(named.error(), ContextCanceled()));
}

}  // namespace
}  // namespace vx::wifi
