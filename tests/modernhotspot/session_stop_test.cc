/*
 * Drives a session from a running hotspot through stop and release against a fake platform, and
 * checks both the errors returned and the stage left in the journal. A release needs a proven stop
 * first: the platform's answer to the stop and the status read after it must both show the hotspot
 * off. Only then are the route pins given back, the journal deleted and the session's Done closed.
 * Callers share one stop and one release, so the tests count platform calls as well as results.
 */
#include <gtest/gtest.h>

#include <thread>

#include "backend_fixture.h"

namespace vx::modernhotspot::testing {
namespace {

using SessionStopTest = BackendTest;

// EXPECT and not ASSERT, because gtest's ASSERT macros return without a value and so compile only
// in void functions. A failed start therefore marks the test as failed, but the body goes on with
// whatever session came back.
std::shared_ptr<Session> Running(Backend& b) {
  Hotspot h = StartHotspot(b);
  EXPECT_FALSE(h.started.error) << h.started.error.text();
  return h.started.session;
}

TEST_F(SessionStopTest, ReleaseBeforeStopWaitsForItsContext) {
  auto b = Build();
  auto s = Running(*b);
  // Nobody stops the hotspot while this release waits, so the deadline is the only thing that can
  // end it. The zero count below shows that the wait happens before the platform is asked to
  // release.
  auto [ctx, cancel] = WithTimeout(Context::Background(), 20ms);
  EXPECT_TRUE(Is(s->Release(ctx), DeadlineExceeded()));
  EXPECT_EQ(fake()->world().state, kStateOn) << "Release stops nothing";
  EXPECT_EQ(fake()->CountOf(FakeOp::kRelease), 0u);
  ASSERT_FALSE(s->StopTethering(Context::Background()));
  ASSERT_FALSE(s->Release(Context::Background()));
}

TEST_F(SessionStopTest, AStopOutlivesItsCallersContext) {
  auto b = Build();
  auto s = Running(*b);
  // The fake keeps the stop call inside the platform until hold->Release(). The canceller waits
  // for that entry first, so the cancel lands in the middle of a stop and not before it began.
  auto hold = fake()->HoldNext(FakeOp::kStopTethering, HoldMode::kUntilReleased);
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::jthread canceller([&, c = &cancel] {
    if (hold->WaitEntered(kPatience)) c->Cancel();
  });
  EXPECT_TRUE(Is(s->StopTethering(ctx), ContextCanceled()));
  canceller.join();
  hold->Release();
  // The first caller gave up, but its platform call went on. The second call takes the outcome of
  // that same stop, which is why the count below is 1 and not 2.
  ASSERT_FALSE(s->StopTethering(Context::Background()));
  EXPECT_EQ(fake()->CountOf(FakeOp::kStopTethering), 1u);
  ASSERT_FALSE(s->Release(Context::Background()));
}

TEST_F(SessionStopTest, StopProofs) {
  struct Case {
    const char* name;
    std::function<void(FakePlatform&)> setup;
    std::string code;
    std::string cause;
  };
  // The first two cases spoil the answer to the stop itself, the others the status read that
  // follows it. Cause texts are compared whole, so each case proves which check refused the stop.
  const Case cases[] = {
      {"the stop leaves it on",
       [](FakePlatform& f) {
         f.Script<FakeOp::kStopTethering>(StopResult{.snapshot = {.operational_state = kStateOn},
                                                     .operation_status = kOperationSuccess});
       },
       "stop_result_invalid", "hotspot is not off"},
      {"the stop reports failure",
       [](FakePlatform& f) {
         f.Script<FakeOp::kStopTethering>(StopResult{.snapshot = {.operational_state = kStateOff},
                                                     .operation_status = kOperationFailed});
       },
       "stop_result_invalid", "stop operation failed"},
      {"the status read fails",
       [](FakePlatform& f) { f.Script<FakeOp::kStatus>(MakeError("status unreadable")); },
       "stop_failed", "status unreadable"},
      {"another profile is off",
       [](FakePlatform& f) {
         // Being off is not enough: a snapshot that names a profile other than the session's
         // proves nothing about this hotspot.
         f.Script<FakeOp::kStatus>(
             Snapshot{.operational_state = kStateOff, .public_profile_guid = "{another}"});
       },
       "stop_result_invalid", "off snapshot public profile mismatch"},
      {"another adapter is off",
       [](FakePlatform& f) {
         f.Script<FakeOp::kStatus>(
             Snapshot{.operational_state = kStateOff, .wifi_adapter_guid = "{another}"});
       },
       "stop_result_invalid", "off snapshot WiFi adapter mismatch"},
      {"our own identities off",
       [](FakePlatform& f) {
         // The same kind of snapshot with the session's own profile and adapter passes, so the two
         // cases before it fail on the identity and not because the fields are filled in.
         f.Script<FakeOp::kStatus>(
             Snapshot{.operational_state = kStateOff,
                      .public_profile_guid = "6f1d2c3b-0000-4000-8000-00000000a001",
                      .wifi_adapter_guid = f.world().wifi_adapter_guid});
       },
       "", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A refused stop leaves its journal at the stopping stage. Fake and journal are both dropped
    // here so that a case starts from nothing and not from what the one before it left.
    fake_ = nullptr;
    (void)store_->ForceDelete();
    auto b = Build();
    auto s = Running(*b);
    // Scripted only after the start has finished, so that the answer is still there for the stop
    // to consume.
    c.setup(*fake());
    Error off = s->StopTethering(Context::Background());
    EXPECT_EQ(ErrorCodeOf(off).str(), c.code);
    if (!c.code.empty()) {
      EXPECT_EQ(FirstOpError(off)->cause.text(), c.cause);
      EXPECT_EQ(OnDisk()->stage, kStageStopping);
      EXPECT_EQ(s->stage(), kStageStopping);
      // The journal keeps the stage for the next start's recovery; in this
      // process the stop is not tried again.
      const std::size_t stops = fake()->CountOf(FakeOp::kStopTethering);
      // The second call must return the remembered error, text for text, without reaching the
      // platform: the count taken just before stays the same.
      EXPECT_EQ(s->StopTethering(Context::Background()).text(), off.text());
      EXPECT_EQ(fake()->CountOf(FakeOp::kStopTethering), stops);
    } else {
      ASSERT_FALSE(s->Release(Context::Background()));
    }
  }
}

TEST_F(SessionStopTest, AReleaseThatDoesNotProveEveryPin) {
  struct Case {
    const char* name;
    std::function<void(std::vector<RoutePin>&)> spoil;
  };
  const Case cases[] = {
      {"one pin short", [](std::vector<RoutePin>& p) { p.pop_back(); }},
      {"another gateway", [](std::vector<RoutePin>& p) { p[0].gateway = "192.0.2.254"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_ = nullptr;
    // Unlike the stop cases, these end with a release that succeeds and deletes the journal, so
    // only the list of recorded writes needs clearing.
    journal_->ClearWrites();
    auto b = Build();
    auto s = Running(*b);
    ASSERT_FALSE(s->StopTethering(Context::Background()));
    // Echoes the requested pins back with one defect. The lambda holds c by reference, which is
    // fine as long as it is replaced before the loop moves on, as happens below.
    fake()->SetHandler<FakeOp::kRelease>([&](const FakeCall& call) {
      auto pins = call.request.pins;
      c.spoil(pins);
      return Result<ReleaseResult>(ReleaseResult{pins});
    });
    Error err = s->Release(Context::Background());
    EXPECT_EQ(ErrorCodeOf(err), kCodeStopResultInvalid);
    EXPECT_EQ(FirstOpError(err)->cause.text(),
              "release result does not prove all endpoint pins absent");
    EXPECT_EQ(OnDisk()->stage, kStageReleasingPins);
    EXPECT_EQ(s->stage(), kStageReleasingPins);
    EXPECT_FALSE(s->Done().closed());
    EXPECT_EQ(journal_->writes().back(), "releasing_pins");

    // Again: the platform is asked again, the journal not written twice.
    fake()->SetHandler<FakeOp::kRelease>({});
    // Only the writes after this point are compared. A second "releasing_pins" would show up in
    // front of "stopped" and fail the check.
    size_t writes = journal_->writes().size();
    ASSERT_FALSE(s->Release(Context::Background()));
    EXPECT_EQ(fake()->CountOf(FakeOp::kRelease), 2u);
    auto w = journal_->writes();
    EXPECT_EQ(std::vector<std::string>(w.begin() + writes, w.end()),
              (std::vector<std::string>{"stopped", "deleted"}));
  }
}

TEST_F(SessionStopTest, AfterReleaseANewAttemptIsAccepted) {
  auto b = Build();
  auto s = Running(*b);
  ASSERT_FALSE(s->StopTethering(Context::Background()));
  ASSERT_FALSE(s->Release(Context::Background()));
  EXPECT_FALSE(s->Release(Context::Background())) << "again";
  EXPECT_TRUE(s->Done().closed());
  EXPECT_FALSE(OnDisk());
  auto next = MustPrepare(*b);
  ASSERT_NE(next, nullptr);
  // The number goes on counting within the backend, although the journal of the first attempt is
  // already deleted.
  EXPECT_EQ(next->Generation(), 2u);
  ASSERT_FALSE(next->Release(Context::Background()));
}

TEST_F(SessionStopTest, AnEndedContextNeverReachesThePlatform) {
  auto b = Build();
  auto s = Running(*b);
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  EXPECT_TRUE(Is(s->Status(ctx).error(), ContextCanceled()));
  EXPECT_TRUE(Is(s->Clients(ctx).error(), ContextCanceled()));
  EXPECT_EQ(fake()->CountOf(FakeOp::kClients), 0u);
  // A baseline and not a fixed number, so the check below holds however many status reads the
  // start made.
  size_t statuses = fake()->CountOf(FakeOp::kStatus);
  auto snapshot = s->Status(Context::Background());
  ASSERT_TRUE(snapshot.ok());
  EXPECT_EQ(snapshot->operational_state, kStateOn);
  EXPECT_EQ(fake()->CountOf(FakeOp::kStatus), statuses + 1);
  EXPECT_EQ(fake()->CallsOf(FakeOp::kStatus).back().request.ssid, "vx-hotspot");
  EXPECT_TRUE(s->Clients(Context::Background()).ok());
  ASSERT_FALSE(s->StopTethering(Context::Background()));
  ASSERT_FALSE(s->Release(Context::Background()));
}

TEST_F(SessionStopTest, ManyCallersSettleOnce) {
  auto b = Build();
  auto s = Running(*b);
  // Sized up front so that each thread writes only its own element: nothing reallocates and no
  // lock is needed.
  std::vector<Error> stops(6), releases(6);
  {
    // The inner scope ends the jthreads, whose destructors join, so the results are read only
    // after all the callers are done.
    std::vector<std::jthread> callers;
    for (int i = 0; i < 6; ++i) {
      callers.emplace_back([&, i] {
        stops[i] = s->StopTethering(Context::Background());
        releases[i] = s->Release(Context::Background());
      });
    }
  }
  for (int i = 0; i < 6; ++i) {
    EXPECT_FALSE(stops[i]) << stops[i].text();
    EXPECT_FALSE(releases[i]) << releases[i].text();
  }
  EXPECT_EQ(fake()->CountOf(FakeOp::kStopTethering), 1u);
  EXPECT_EQ(fake()->CountOf(FakeOp::kRelease), 1u);
  EXPECT_FALSE(OnDisk());
}

TEST_F(SessionStopTest, TheBackendsOwnStopAndRelease) {
  auto b = Build();
  EXPECT_FALSE(b->StopTethering(Context::Background())) << "nothing to stop";
  EXPECT_FALSE(b->Release(Context::Background())) << "nothing to release";
  auto attempt = MustPrepare(*b);
  // An attempt that was only prepared has no hotspot to stop, so its release goes through without
  // a StopTethering before it.
  ASSERT_FALSE(b->Release(Context::Background()));
  EXPECT_FALSE(OnDisk());
  auto s = Running(*b);
  ASSERT_FALSE(b->StopTethering(Context::Background()));
  ASSERT_FALSE(b->Release(Context::Background()));
  // The session was never called directly. Its closed Done shows that the backend's own calls
  // settle the same session that the caller holds.
  EXPECT_TRUE(s->Done().closed());
}

}  // namespace
}  // namespace vx::modernhotspot::testing
