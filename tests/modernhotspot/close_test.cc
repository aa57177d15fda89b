/*
 * Covers what Backend::Close leaves behind for each state an attempt can be in, and the
 * diagnostics the backend keeps. Each test brings an attempt to a state through the fixture,
 * closes, then compares the fake's world with the journal on disk. A running hotspot is turned off
 * but keeps its pins, an attempt never started is undone completely, and one whose start was tried
 * stays with its owner.
 */
#include <gtest/gtest.h>

#include "backend_fixture.h"

namespace vx::modernhotspot::testing {
namespace {

using CloseTest = BackendTest;

TEST_F(CloseTest, ARunningSessionIsStoppedItsPinsAndJournalKept) {
  auto b = Build();
  Hotspot h = StartHotspot(*b);
  ASSERT_FALSE(h.started.error);
  ASSERT_FALSE(b->Close());
  EXPECT_EQ(fake()->world().state, kStateOff);
  EXPECT_EQ(fake()->world().pins.size(), 2u);
  EXPECT_EQ(OnDisk()->stage, kStageHotspotOffPinsActive);
  EXPECT_EQ(fake()->CountOf(FakeOp::kClose), 1u);
  EXPECT_FALSE(b->Close()) << "a second Close does nothing";
  EXPECT_EQ(fake()->CountOf(FakeOp::kClose), 1u);
  EXPECT_EQ(ErrorCodeOf(b->Prepare(Context::Background(), TwoEndpoints()).error()),
            kCodeAttemptActive);
}

TEST_F(CloseTest, AStopThatHangsIsBoundByTheStopTimeOut) {
  BackendOptions o = Options();
  o.stop_timeout = 50ms;
  auto b = Build(o);
  Hotspot h = StartHotspot(*b);
  ASSERT_FALSE(h.started.error);
  // The held call does not return when its context ends, so Close has to give up on it after 50ms
  // and still close the platform.
  auto hold = fake()->HoldNext(FakeOp::kStopTethering, HoldMode::kIgnoringContext);
  Error err = b->Close();
  EXPECT_TRUE(Is(err, DeadlineExceeded())) << err.text();
  EXPECT_EQ(fake()->CountOf(FakeOp::kClose), 1u);
  hold->Release();
}

TEST_F(CloseTest, AnUntouchedAttemptIsAborted) {
  auto b = Build();
  auto attempt = MustPrepare(*b);
  ASSERT_FALSE(b->Close());
  EXPECT_FALSE(OnDisk());
  EXPECT_TRUE(fake()->world().pins.empty());
  EXPECT_TRUE(fake()->subscriptions()[0]->closed());
  EXPECT_EQ(attempt->stage(), kStageStopped);
}

TEST_F(CloseTest, AnAttachedAttemptIsLeftToItsRelease) {
  auto b = Build();
  auto attempt = MustPrepare(*b);
  StartRequest bad = HotspotRequest();
  // The start fails on this passphrase, yet having tried it is enough to attach the attempt, so
  // Close leaves its pins and journal alone.
  bad.passphrase = "short";
  ASSERT_TRUE(attempt->StartWithTUN(Context::Background(), bad).error);
  ASSERT_FALSE(b->Close());
  EXPECT_EQ(OnDisk()->stage, kStagePinsActive);
  EXPECT_EQ(fake()->world().pins.size(), 2u);
  EXPECT_TRUE(fake()->subscriptions()[0]->closed());
  // The platform is closed now: the owner's release cannot remove the pins,
  // and its journal stays for the next process's Recover.
  EXPECT_EQ(ErrorCodeOf(attempt->Release(Context::Background())), kCodeStopFailed);
  EXPECT_EQ(OnDisk()->stage, kStageReleasingPins);
  EXPECT_EQ(fake()->world().pins.size(), 2u);
}

// A failed step does not stop the later ones: all three errors come back, one per line, in the
// order the steps ran. The refused route delete appears as the stop_failed code, not with its own
// text.
TEST_F(CloseTest, ErrorsAreJoinedInOrder) {
  auto b = Build();
  auto attempt = MustPrepare(*b);
  fake()->subscriptions()[0]->SetCloseError(MakeError("unsubscribe failed"));
  fake()->Script<FakeOp::kRelease>(MakeError("route delete refused"));
  fake()->Script<FakeOp::kClose>(MakeError("platform close failed"));
  Error err = b->Close();
  EXPECT_EQ(err.text(),
            "unsubscribe failed\nmodernhotspot stop: stop_failed\nplatform close failed");
}

TEST_F(CloseTest, TheRingKeepsTheLast64) {
  auto b = Build();
  // Counts 1 to 65 go into 64 places, so 1 is dropped and 2 becomes the oldest.
  for (int i = 1; i <= 65; ++i) BackendTestPeer::Emit(*b, DiagnosticCode("n"), i);
  auto ds = b->Diagnostics();
  ASSERT_EQ(ds.size(), 64u);
  EXPECT_EQ(ds.front().count, 2);
  EXPECT_EQ(ds.back().count, 65);
  // A copy: the caller's changes stay its own.
  ds.clear();
  EXPECT_EQ(b->Diagnostics().size(), 64u);
}

TEST_F(CloseTest, RecordedTracesAreShared) {
  auto b = Build();
  Hotspot h = StartHotspot(*b);
  ASSERT_FALSE(h.started.error);
  auto first = Find(b->Diagnostics(), "winrt_operation");
  auto second = Find(b->Diagnostics(), "winrt_operation");
  ASSERT_TRUE(first && second && first->operation);
  // Copying the records copies only the pointer to the trace, so both copies see one object.
  EXPECT_EQ(first->operation.get(), second->operation.get());
  ASSERT_FALSE(h.started.session->StopTethering(Context::Background()));
  ASSERT_FALSE(h.started.session->Release(Context::Background()));
}

}  // namespace
}  // namespace vx::modernhotspot::testing
