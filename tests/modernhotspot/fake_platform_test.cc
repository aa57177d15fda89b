// The fake's holds and scripts are what the backend's timing tests stand
// on; these cases keep them honest.
#include "fake_platform.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace vx::modernhotspot::testing {
namespace {

using namespace std::chrono_literals;
// Upper limit for waits that should succeed. They end as soon as the awaited event comes, so its
// length costs time only when a case fails.
constexpr auto kPatience = 30s;

// Builds the same request afresh on each call. The attempt id is therefore constant, and a Release
// in one call matches the pins that PreparePins took in another.
Request SomeRequest() {
  return Request{.generation = 1,
                 .attempt_id = "0123456789abcdef0123456789abcdef",
                 .tun_adapter_guid = "{tun}",
                 .public_profile_guid = "{tun}",
                 .wifi_adapter_guid = "{wifi}",
                 .ssid = "vx",
                 .pins = {RoutePin{.ip = "192.0.2.10",
                                   .interface_guid = "{p}",
                                   .interface_luid = 1,
                                   .interface_index = 2,
                                   .gateway = "192.0.2.1"}}};
}

// Each bit of the mask asks for one interface, so 0 to 7 covers every combination. Mask 5 (binary
// 101), for example, must give network status and start recovery but a null TUN readiness facet.
TEST(FakePlatformTest, OptionalInterfacesAsAsked) {
  for (int mask = 0; mask < 8; ++mask) {
    auto fake = MakeFakePlatform({.network_status = (mask & 1) != 0,
                                  .tun_readiness = (mask & 2) != 0,
                                  .start_recovery = (mask & 4) != 0});
    EXPECT_EQ(AsNetworkStatusPlatform(*fake) != nullptr, (mask & 1) != 0) << mask;
    EXPECT_EQ(AsTUNReadinessPlatform(*fake) != nullptr, (mask & 2) != 0) << mask;
    EXPECT_EQ(AsStartRecoveryPlatform(*fake) != nullptr, (mask & 4) != 0) << mask;
  }
}

TEST(FakePlatformTest, ScriptsComeFirstThenTheModel) {
  auto fake = MakeFakePlatform();
  // One scripted answer serves one call: the first Status takes the error and the second falls
  // through to the model, which is still off.
  fake->Script<FakeOp::kStatus>(MakeError("status broken"));
  EXPECT_EQ(fake->Status({}, SomeRequest()).error().text(), "status broken");
  EXPECT_EQ(fake->Status({}, SomeRequest())->operational_state, kStateOff);

  ASSERT_TRUE(fake->PreparePins({}, SomeRequest()).ok());
  EXPECT_EQ(fake->world().pins.size(), 1u);
  EXPECT_TRUE(fake->Start({}, SomeRequest()).error.ok());
  EXPECT_EQ(fake->Status({}, SomeRequest())->ssid, "vx");
  // No stop came between the two starts, so the model reports the hotspot as already on.
  StartAnswer again = fake->Start({}, SomeRequest());
  EXPECT_EQ(again.result.operation.result.status, kWinRTStatusAlreadyOn);
  ASSERT_TRUE(fake->StopTethering({}, SomeRequest()).ok());
  ASSERT_TRUE(fake->Release({}, SomeRequest()).ok());
  EXPECT_TRUE(fake->world().pins.empty());
  EXPECT_EQ(fake->CountOf(FakeOp::kStart), 2u);
  EXPECT_EQ(fake->CallsOf(FakeOp::kRelease)[0].request.attempt_id, SomeRequest().attempt_id);

  // Unlike a scripted answer, which is used up, a handler stays in place for later calls of the
  // operation.
  fake->SetHandler<FakeOp::kClients>(
      [](const FakeCall&) { return Result<std::vector<Client>>(std::vector<Client>{{"aa"}}); });
  EXPECT_EQ(fake->Clients({}, SomeRequest())->size(), 1u);

  EXPECT_TRUE(fake->Close().ok());
  EXPECT_FALSE(fake->Status({}, SomeRequest()).ok());
}

TEST(FakePlatformTest, PinsOfAnotherAttemptAreRefused) {
  auto fake = MakeFakePlatform();
  ASSERT_TRUE(fake->PreparePins({}, SomeRequest()).ok());
  Request other = SomeRequest();
  // Only the attempt id differs and the pins are identical, so the refusal must come from who owns
  // them.
  other.attempt_id = "ffffffffffffffffffffffffffffffff";
  EXPECT_FALSE(fake->Release({}, other).ok());
  EXPECT_EQ(fake->world().pins.size(), 1u);
}

TEST(FakePlatformTest, HoldUntilReleasedAnswersAsUsual) {
  auto fake = MakeFakePlatform();
  auto hold = fake->HoldNext(FakeOp::kStatus, HoldMode::kUntilReleased);
  // The jthread is declared after the fake and the hold it uses, so its destructor joins the call
  // before either of them is destroyed.
  std::jthread caller([&] { EXPECT_TRUE(fake->Status({}, SomeRequest()).ok()); });
  ASSERT_TRUE(hold->WaitEntered(kPatience));
  EXPECT_FALSE(hold->WaitLeft(1ms));
  hold->Release();
  EXPECT_TRUE(hold->WaitLeft(kPatience));
}

TEST(FakePlatformTest, HoldUntilContextEndsFailsWithTheContext) {
  // Both modes must give way to a cancelled context; they differ in what a release is for, which
  // is not exercised here.
  for (HoldMode mode : {HoldMode::kUntilReleased, HoldMode::kUntilContextEnds}) {
    auto fake = MakeFakePlatform();
    auto hold = fake->HoldNext(FakeOp::kStart, mode);
    auto [ctx, cancel] = WithCancel(Context::Background());
    std::jthread caller([&, c = ctx] {
      StartAnswer a = fake->Start(c, SomeRequest());
      EXPECT_TRUE(Is(a.error, ContextCanceled()));
    });
    ASSERT_TRUE(hold->WaitEntered(kPatience));
    // Cancelled only after the call has entered the hold, so it is the blocked wait that ends, not
    // a call that began with a dead context.
    cancel();
    EXPECT_TRUE(hold->WaitLeft(kPatience));
  }
}

TEST(FakePlatformTest, HoldIgnoringContextWaitsForTheRelease) {
  auto fake = MakeFakePlatform();
  auto hold = fake->HoldNext(FakeOp::kStart, HoldMode::kIgnoringContext);
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::jthread caller([&, c = ctx] { EXPECT_TRUE(fake->Start(c, SomeRequest()).error.ok()); });
  ASSERT_TRUE(hold->WaitEntered(kPatience));
  cancel();
  // A short wait is enough for a negative check: a call that heeded the cancel would leave the
  // hold in this time.
  EXPECT_FALSE(hold->WaitLeft(20ms));
  hold->Release();
  EXPECT_TRUE(hold->WaitLeft(kPatience));
}

TEST(FakePlatformTest, SubscriptionsAreTheTestsToDrive) {
  auto fake = MakeFakePlatform();
  auto sub = AsNetworkStatusPlatform(*fake)->SubscribeNetworkStatus({});
  ASSERT_TRUE(sub.ok());
  ASSERT_EQ(fake->subscriptions().size(), 1u);
  // One Change must reach the handle in two ways, as its current generation and as an item in its
  // queue.
  fake->subscriptions()[0]->Change(4);
  EXPECT_EQ((*sub)->Generation(), 4u);
  EXPECT_EQ((*sub)->Changes().TryReceive(), 4u);
  EXPECT_TRUE((*sub)->Close().ok());
  EXPECT_TRUE(fake->subscriptions()[0]->closed());

  fake->Script<FakeOp::kSubscribeNetworkStatus>(MakeError("no events"));
  EXPECT_FALSE(AsNetworkStatusPlatform(*fake)->SubscribeNetworkStatus({}).ok());
}

}  // namespace
}  // namespace vx::modernhotspot::testing
