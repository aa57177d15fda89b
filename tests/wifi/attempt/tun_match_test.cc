// The program's TUN adapters found by name on the machine: the stale-TUN
// preflight and the search for the one Up adapter.
#include "wifi/attempt/tun_match.h"

#include <gtest/gtest.h>

#include <thread>

#include "support/sim_machine.h"
#include "win/sim/network/network_testing.h"

namespace vx::wifi {
namespace {

using namespace std::chrono_literals;

// Finds adapters by name on a simulated machine for two uses with opposite aims. The preflight
// must find no match, whether Up or Down, while the search retries until exactly one match is Up.
// AddTun places virtual adapters in either state, and the tests also end both calls early through
// their context.
class TunMatchTest : public vx::testing::SimMachineTest {
 protected:
  static win::sim::AdapterIdentity AddTun(const char* name, bool up, const char* description) {
    win::sim::AdapterSpec spec;
    spec.friendly_name = name;
    spec.description = description;
    spec.if_type = win::IF_TYPE_PROP_VIRTUAL;
    spec.hardware = false;
    spec.oper_status = up ? win::IfOperStatusUp : win::IfOperStatusDown;
    return win::sim::AddAdapter(spec);
  }
  // Made before the tests add any adapter, so they rely on it reading the machine's current
  // adapters at each call.
  std::shared_ptr<winnet::Manager> m_ = winnet::New();
};

TEST(TunNameTest, MatchesNameOrDescriptionWithoutRegardToCase) {
  const winnet::Adapter by_name{.friendly_name = "VuDud", .description = "Wintun"};
  const winnet::Adapter by_description{.friendly_name = "Local Area Connection* 9",
                                       .description = "vudud Tunnel"};
  // Neither field holds the name alone, and joined they read "vu dud", so vudud isn't found.
  const winnet::Adapter across{.friendly_name = "vu", .description = "dud"};
  EXPECT_TRUE(TunNameMatches(by_name, "vudud"));
  EXPECT_TRUE(TunNameMatches(by_description, "VUDUD"));
  EXPECT_FALSE(TunNameMatches(across, "vudud"));
  // The blank between the two is part of the text matched.
  EXPECT_TRUE(TunNameMatches(across, "vu d"));
}

TEST_F(TunMatchTest, PreflightRefusesAnyMatchingAdapterUpOrDown) {
  win::sim::MakeLaptop();
  EXPECT_FALSE(EnsureNoMatchingTUN(Context(), *m_, "vudud"));
  // A Down adapter is enough for a refusal, and the message names it with its index.
  const auto tun = AddTun("vudud", false, "Wintun Userspace Tunnel");
  Error err = EnsureNoMatchingTUN(Context(), *m_, "vudud");
  EXPECT_EQ(err.text(), "TUN preflight 发现残留/外部匹配网卡 vudud（ifindex=" +
                            std::to_string(tun.index) + "）");

  auto [done, cancel] = WithCancel(Context());
  cancel();
  // The matching adapter is still there, so this also shows that an ended context wins over the
  // finding.
  EXPECT_TRUE(Is(EnsureNoMatchingTUN(done, *m_, "vudud"), ContextCanceled()));
}

TEST_F(TunMatchTest, FindsTheOneUpAdapterAndReportsTheLastTrysFinding) {
  win::sim::MakeLaptop();
  // Three tries 1 ms apart. With no match at all the message is the same as for a match that is
  // Down.
  Result<winnet::Adapter> none = FindUniqueUpAdapterRetryContext(Context(), *m_, "vudud", 3, 1ms);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().text(), "匹配 TUN 尚未 Up");

  AddTun("vudud", false, "Wintun Userspace Tunnel");
  EXPECT_EQ(FindUniqueUpAdapterRetryContext(Context(), *m_, "vudud", 2, 1ms).error().text(),
            "匹配 TUN 尚未 Up");

  const auto up = AddTun("vudud 2", true, "Wintun Userspace Tunnel");
  // The name is trimmed and compared without case. Two adapters match it, but the Down one doesn't
  // count, which leaves vudud 2 as the only candidate.
  Result<winnet::Adapter> found =
      FindUniqueUpAdapterRetryContext(Context(), *m_, "  VUDUD ", 2, 1ms);
  ASSERT_TRUE(found.ok()) << found.error().text();
  EXPECT_EQ(found->index, up.index);

  AddTun("vudud 3", true, "Wintun Userspace Tunnel");
  // Three adapters match now; the 2 in the message counts just those that are Up.
  EXPECT_EQ(FindUniqueUpAdapterRetryContext(Context(), *m_, "vudud", 2, 1ms).error().text(),
            "存在多个 Up 的 TUN 匹配（2）");
}

TEST_F(TunMatchTest, AnAdapterComingUpLaterEndsTheSearch) {
  win::sim::MakeLaptop();
  const auto tun = AddTun("vudud", false, "Wintun Userspace Tunnel");
  // The thread joins when it goes out of scope, before the index it reads by reference is
  // destroyed.
  std::jthread later([&] {
    std::this_thread::sleep_for(30ms);
    win::sim::SetAdapterOperStatus(tun.index, win::IfOperStatusUp);
  });
  // 200 tries 5 ms apart give the search about a second, well beyond the 30 ms after which the
  // adapter comes Up.
  Result<winnet::Adapter> found =
      FindUniqueUpAdapterRetryContext(Context(), *m_, "vudud", 200, 5ms);
  ASSERT_TRUE(found.ok()) << found.error().text();
  EXPECT_EQ(found->index, tun.index);
}

TEST_F(TunMatchTest, AnEndedContextEndsTheWait) {
  win::sim::MakeLaptop();
  auto [ctx, cancel] = WithTimeout(Context(), 20ms);
  const SteadyTime started = SteadyClock::now();
  // One pause between tries lasts 10 s and the context ends after 20 ms. Returning within 5 s
  // therefore proves that the pause itself was cut short, not merely that the context was checked
  // between tries.
  Result<winnet::Adapter> found = FindUniqueUpAdapterRetryContext(ctx, *m_, "vudud", 20, 10s);
  ASSERT_FALSE(found.ok());
  EXPECT_TRUE(Is(found.error(), DeadlineExceeded()));
  EXPECT_LT(SteadyClock::now() - started, 5s);
}

}  // namespace
}  // namespace vx::wifi
