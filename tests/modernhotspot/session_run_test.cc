/*
 * Takes a session from its start through stop and release on a fake platform, and checks the stage
 * in memory, the stages journaled, the diagnostics and the errors on each path. A start leaves a
 * session even when it fails; StopTethering settles it, and only after a successful stop does
 * Release remove the pins and the journal. Handlers, scripted errors and injected journal failures
 * pick the path. The timing tests hold the fake's start call and use threads to fix whether the
 * stop, the time-out or the result comes first.
 */
#include <gtest/gtest.h>

#include <thread>

#include "backend_fixture.h"

namespace vx::modernhotspot::testing {
namespace {

using SessionRunTest = BackendTest;

// Journaled before the platform is asked to start, and therefore common to each path here.
const std::vector<std::string> kResolved = {"pins_prepared", "pins_active", "profile_resolved"};

// Extends a copy, so the shared prefix stays as it is. After({}) stands for a run that never got
// to journal modern_starting.
std::vector<std::string> After(std::vector<std::string> tail) {
  std::vector<std::string> all = kResolved;
  all.insert(all.end(), tail.begin(), tail.end());
  return all;
}

// The session's diagnostics after those of Prepare and the profile wait.
std::vector<std::string> RunCodes(const std::vector<Diagnostic>& ds) {
  std::vector<std::string> out;
  // Stays true once set: everything after the first start or late_result entry is kept whatever
  // its phase, so an unexpected later diagnostic shows up in the comparison.
  bool started = false;
  for (const Diagnostic& d : ds) {
    // late_result must open the list too, since a stale completion records no start entry before
    // it.
    if (d.phase == kPhaseStart || d.phase == kPhaseLateResult) started = true;
    if (started) out.push_back(d.code.str() + "/" + d.phase.str() + "/" + d.outcome.str());
  }
  return out;
}

// An answer that carries both a native status and an error. The generation is copied from the
// request, so the answer belongs to the start that asked for it.
StartAnswer FailedStart(const Request& request, EnumValue<WinRTStatusTag> status) {
  StartAnswer a;
  a.result.operation_status = kOperationFailed;
  a.result.operation.operation_generation = request.generation;
  a.result.operation.result.status = status;
  a.error = MakeError("native start failed");
  return a;
}

// The full path without failures: start, stop, release, with the stage in memory and on disk
// compared along the way.
TEST_F(SessionRunTest, AProvenStartIsHeldUntilStopped) {
  auto b = Build();
  Hotspot h = StartHotspot(*b);
  ASSERT_FALSE(h.started.error) << h.started.error.text();
  auto s = h.started.session;
  EXPECT_EQ(s->stage(), kStageModernOn);
  EXPECT_EQ(OnDisk()->stage, kStageModernOn);
  EXPECT_EQ(fake()->world().state, kStateOn);
  auto ds = b->Diagnostics();
  EXPECT_EQ(RunCodes(ds),
            (std::vector<std::string>{"winrt_operation/start/ok", "modern_on/start/ok"}));
  auto op = Find(ds, "winrt_operation");
  // Guards the two dereferences below; without it a missing diagnostic would crash the test and
  // not fail it.
  ASSERT_TRUE(op && op->operation);
  EXPECT_EQ(op->operation->operation_generation, s->Generation());
  EXPECT_EQ(op->operation->result.failure_layer, kLayerResult);
  // The start request carried the resolved identity and the secret.
  Request started = fake()->CallsOf(FakeOp::kStart)[0].request;
  EXPECT_EQ(started.public_profile_guid, kTunGuid);
  EXPECT_EQ(started.wifi_adapter_guid, fake_options_.wifi_adapter_guid);
  EXPECT_EQ(started.passphrase, "correct horse");

  ASSERT_FALSE(s->StopTethering(Context::Background()));
  EXPECT_EQ(s->stage(), kStageHotspotOffPinsActive);
  EXPECT_EQ(fake()->world().state, kStateOff);
  // Compared before Release, which journals stages of its own.
  EXPECT_EQ(journal_->writes(),
            After({"modern_starting", "modern_on", "stopping", "hotspot_off_pins_active"}));
  EXPECT_FALSE(s->StopTethering(Context::Background())) << "again, at once";
  ASSERT_FALSE(s->Release(Context::Background()));
  EXPECT_TRUE(s->Done().closed());
  EXPECT_EQ(s->stage(), kStageStopped);
  EXPECT_FALSE(OnDisk());
  EXPECT_TRUE(fake()->world().pins.empty());
}

// One failing start and what the following stop makes of it. The outcome fields describe the error
// from the start; the off fields describe the stage and error after StopTethering.
struct PathCase {
  const char* name;
  std::function<void(FakePlatform&, RecordingJournal&)> setup;
  std::string outcome_code, outcome_phase;
  std::vector<std::string> journal;  // after "profile_resolved"
  std::string off_stage;
  std::string off_code;  // empty: none
  std::vector<std::string> diagnostics;
};

TEST_F(SessionRunTest, PathTable) {
  // What the start left behind decides the clean-up. A start that failed natively has nothing to
  // stop and goes from modern_starting straight to hotspot_off_pins_active. One that reported
  // success without proof, or whose modern_on could not be journaled, may have left a hotspot on,
  // so stopping comes in between. If that clean-up fails, the session's stage stays
  // modern_starting, even where stopping was already journaled.
  const PathCase cases[] = {
      {"journaling modern_starting fails",
       [](FakePlatform&, RecordingJournal& j) { j.Fail("to modern_starting"); },
       "journal_failed",
       "journal",
       {},
       "profile_resolved",
       "",
       {}},
      {"start fails with a status",
       [](FakePlatform& f, RecordingJournal&) {
         f.SetHandler<FakeOp::kStart>([](const FakeCall& c) {
           return FailedStart(c.request, kWinRTStatusRadioRestriction);
         });
       },
       "radio_restriction",
       "start",
       {"modern_starting", "hotspot_off_pins_active"},
       "hotspot_off_pins_active",
       "",
       {"winrt_operation/start/failed", "radio_restriction/start/failed"}},
      {"start reports success it does not prove",
       [](FakePlatform& f, RecordingJournal&) {
         f.SetHandler<FakeOp::kStart>([&f](const FakeCall& c) {
           // Takes the fake's normal answer and changes only the SSID, so success is reported for
           // a hotspot other than the requested one.
           StartAnswer a = f.ModelStartAnswer(c.request);
           a.result.snapshot.ssid = "another";
           return a;
         });
       },
       "start_result_invalid",
       "start",
       {"modern_starting", "stopping", "hotspot_off_pins_active"},
       "hotspot_off_pins_active",
       "",
       {"winrt_operation/start/ok", "start_result_invalid/start/failed"}},
      {"journaling modern_on fails",
       [](FakePlatform&, RecordingJournal& j) { j.Fail("to modern_on"); },
       "journal_failed",
       "journal",
       {"modern_starting", "stopping", "hotspot_off_pins_active"},
       "hotspot_off_pins_active",
       "",
       {"winrt_operation/start/ok"}},
      {"unproven, and its stop fails",
       [](FakePlatform& f, RecordingJournal&) {
         f.SetHandler<FakeOp::kStart>([&f](const FakeCall& c) {
           StartAnswer a = f.ModelStartAnswer(c.request);
           // One pin fewer than requested is enough to make the start unproven, even with
           // everything else right.
           a.result.applied_pins.pop_back();
           return a;
         });
         f.Script<FakeOp::kStopTethering>(MakeError("stop refused"));
       },
       "start_result_invalid",
       "start",
       {"modern_starting", "stopping"},
       "modern_starting",
       "stop_failed",
       {"winrt_operation/start/ok", "start_result_invalid/start/failed"}},
      {"a failed start whose off journal fails",
       [](FakePlatform& f, RecordingJournal& j) {
         f.SetHandler<FakeOp::kStart>(
             [](const FakeCall& c) { return FailedStart(c.request, kWinRTStatusUnknown); });
         // The native start fails without leaving a hotspot, but that cannot be recorded, so the
         // stop reports the journal error and the pins are kept.
         j.Fail("to hotspot_off_pins_active");
       },
       "winrt_status_unknown",
       "start",
       {"modern_starting"},
       "modern_starting",
       "journal_failed",
       {"winrt_operation/start/failed", "winrt_status_unknown/start/failed"}},
  };
  for (const PathCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Nothing may carry over between rows: a new fake, no injected journal failures, no recorded
    // writes, and no file, which the rows with a failing stop leave behind.
    fake_ = nullptr;
    journal_->Heal();
    journal_->ClearWrites();
    (void)store_->ForceDelete();
    // Before Build and the start, so the failure is in place when the session reaches the step it
    // aims at.
    c.setup(*fake(), *journal_);
    auto b = Build();
    Hotspot h = StartHotspot(*b);
    // The session is returned along with the error, because the caller still needs it to stop and
    // release.
    ASSERT_NE(h.started.session, nullptr);
    const OpError* op = FirstOpError(h.started.error);
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->code.str(), c.outcome_code);
    EXPECT_EQ(op->phase.str(), c.outcome_phase);
    auto s = h.started.session;
    Error off = s->StopTethering(Context::Background());
    EXPECT_EQ(ErrorCodeOf(off).str(), c.off_code);
    EXPECT_EQ(s->stage().str(), c.off_stage);
    EXPECT_EQ(journal_->writes(), After(c.journal));
    EXPECT_EQ(RunCodes(b->Diagnostics()), c.diagnostics);
    // The stage is journaled before the platform is called. If that write fails, the start is
    // never attempted, hence a count of 0 for the first row.
    EXPECT_EQ(fake()->CountOf(FakeOp::kStart), c.journal.empty() ? 0u : 1u);
    if (c.off_code.empty()) {
      // Release has stages to journal as well, so injected failures are removed first.
      journal_->Heal();
      ASSERT_FALSE(s->Release(Context::Background()));
      EXPECT_FALSE(OnDisk());
    } else {
      // Release repeats the error of the failed stop and touches neither the file nor the pins,
      // which leaves both for a recovery.
      EXPECT_EQ(ErrorCodeOf(s->Release(Context::Background())).str(), c.off_code);
      EXPECT_TRUE(OnDisk());
      EXPECT_FALSE(fake()->world().pins.empty());
    }
  }
}

// The hotspot was proven on, so a refused stop leaves it in an unknown state. The session stays in
// stopping, in memory and on disk.
TEST_F(SessionRunTest, AStopThatFailsLeavesStopping) {
  auto b = Build();
  Hotspot h = StartHotspot(*b);
  ASSERT_FALSE(h.started.error);
  fake()->Script<FakeOp::kStopTethering>(MakeError("stop refused"));
  auto s = h.started.session;
  Error off = s->StopTethering(Context::Background());
  EXPECT_EQ(ErrorCodeOf(off), kCodeStopFailed);
  EXPECT_EQ(FirstOpError(off)->phase, kPhaseStop);
  EXPECT_EQ(s->stage(), kStageStopping);
  EXPECT_EQ(OnDisk()->stage, kStageStopping);
  EXPECT_TRUE(off.cause() || FirstOpError(off)->cause);
  // Never released in this process: the pins stay for Recover.
  EXPECT_EQ(ErrorCodeOf(s->Release(Context::Background())), kCodeStopFailed);
  EXPECT_EQ(fake()->world().pins.size(), 2u);
  // An unreleased session keeps the backend occupied, so no new attempt can take over the journal.
  EXPECT_EQ(ErrorCodeOf(b->Prepare(Context::Background(), TwoEndpoints()).error()),
            kCodeAttemptActive);
}

TEST_F(SessionRunTest, AStopDuringStartIsStartFailedWithTheCancelledTrace) {
  // In this mode the held call still ends when its context is cancelled: the test never releases
  // it, yet the starter thread returns.
  auto hold = fake()->HoldNext(FakeOp::kStart, HoldMode::kUntilReleased);
  auto b = Build();
  Hotspot h;
  std::jthread starter([&] { h = StartHotspot(*b); });
  // The stop must arrive while the start is inside the platform; earlier it would cancel a
  // different step.
  ASSERT_TRUE(hold->WaitEntered(kPatience));
  Error stopped;
  std::jthread stopper([&] { stopped = b->StopTethering(Context::Background()); });
  // Both joins come before `h` and `stopped` are read, as the threads write them without a lock.
  starter.join();
  stopper.join();
  const OpError* op = FirstOpError(h.started.error);
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->code, kCodeStartFailed);
  EXPECT_TRUE(Is(op->cause, ContextCanceled()));
  EXPECT_EQ(op->failure_layer, kLayerWait);
  EXPECT_EQ(op->hresult_family, kFamilyCancelled);
  EXPECT_TRUE(op->cancelled);
  EXPECT_EQ(op->winrt_status, kWinRTStatusStatusUnavailable);
  EXPECT_EQ(op->winrt_status_code, -1);
  EXPECT_EQ(op->operation_generation, h.started.session->Generation());
  // The cancelled start settled before the stop returned.
  EXPECT_FALSE(stopped) << stopped.text();
  // No stopping entry: the cancelled start never succeeded, so there was no hotspot to turn off.
  EXPECT_EQ(journal_->writes(), After({"modern_starting", "hotspot_off_pins_active"}));
  EXPECT_TRUE(RunCodes(b->Diagnostics()).empty()) << "a stop records nothing";
  ASSERT_FALSE(h.started.session->Release(Context::Background()));
}

TEST_F(SessionRunTest, ASuccessAfterTheTimeOutIsStoppedBeforeTheStopReturns) {
  // In this mode the call outlives its deadline and returns only when released, which is how a
  // success can come after the time-out.
  auto hold = fake()->HoldNext(FakeOp::kStart, HoldMode::kIgnoringContext);
  BackendOptions o = Options();
  // A short start limit makes the time-out certain, and a generous stop limit leaves the stop room
  // to wait for the late result.
  o.start_timeout = 50ms;
  o.stop_timeout = kPatience;
  auto b = Build(o);
  Hotspot h = StartHotspot(*b);
  const OpError* op = FirstOpError(h.started.error);
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->code, kCodeStartTimeout);
  EXPECT_TRUE(Is(op->cause, DeadlineExceeded()));
  EXPECT_TRUE(op->timed_out);
  EXPECT_EQ(op->hresult_family, kFamilyTimeout);
  auto s = h.started.session;
  // The caller already has its time-out error, but the session is not settled: the platform call
  // is still running.
  EXPECT_FALSE(s->Off().closed());
  Error stopped;
  std::jthread stopper([&] { stopped = s->StopTethering(Context::Background()); });
  hold->Release();
  stopper.join();
  EXPECT_FALSE(stopped) << stopped.text();
  EXPECT_EQ(fake()->CountOf(FakeOp::kStopTethering), 1u);
  EXPECT_EQ(fake()->world().state, kStateOff);
  EXPECT_EQ(journal_->writes(), After({"modern_starting", "stopping", "hotspot_off_pins_active"}));
  // The time-out is recorded first, then the late success under the same code with phase
  // late_result.
  EXPECT_EQ(RunCodes(b->Diagnostics()), (std::vector<std::string>{"start_timeout/start/timeout",
                                                                  "start_timeout/late_result/ok"}));
  ASSERT_FALSE(s->Release(Context::Background()));
}

TEST_F(SessionRunTest, AStartThatIgnoresItsContextIsBounded) {
  auto hold = fake()->HoldNext(FakeOp::kStart, HoldMode::kIgnoringContext);
  BackendOptions o = Options();
  o.start_timeout = 50ms;
  // Shorter than the hold, which is released only further down, so the stop has to give up
  // waiting.
  o.stop_timeout = 200ms;
  auto b = Build(o);
  Hotspot h = StartHotspot(*b);
  EXPECT_EQ(ErrorCodeOf(h.started.error), kCodeStartTimeout);
  auto s = h.started.session;
  Error off = s->StopTethering(Context::Background());
  const OpError* op = FirstOpError(off);
  ASSERT_NE(op, nullptr);
  EXPECT_EQ(op->code, kCodeStopFailed);
  EXPECT_EQ(op->phase, kPhaseStop);
  EXPECT_EQ(op->cause.text(), "start did not settle after cancel");
  // With no answer from the start it is unknown whether the hotspot is on. The stage stays
  // modern_starting, the one for which a recovery asks Status first.
  EXPECT_EQ(s->stage(), kStageModernStarting);
  EXPECT_EQ(OnDisk()->stage, kStageModernStarting);
  EXPECT_EQ(ErrorCodeOf(s->Release(Context::Background())), kCodeStopFailed);
  EXPECT_EQ(fake()->world().pins.size(), 2u);

  // The result that still comes is stopped and journaled; the off error stays.
  hold->Release();
  ASSERT_TRUE(fake()->WaitForCount(FakeOp::kStopTethering, 1, kPatience));
  // The journal is written after the stop call, so waiting for the call alone is not enough. Polls
  // up to 3000 times 10 ms, about 30 seconds; the check after the loop fails if the stage never
  // comes.
  for (int i = 0; i < 3000 && OnDisk()->stage != kStageHotspotOffPinsActive; ++i) {
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_EQ(OnDisk()->stage, kStageHotspotOffPinsActive);
  EXPECT_EQ(fake()->world().state, kStateOff);
  // The stop's first result is kept: the later clean-up puts the world right but does not turn the
  // reported failure into success.
  EXPECT_EQ(ErrorCodeOf(s->StopTethering(Context::Background())), kCodeStopFailed);
}

TEST_F(SessionRunTest, AStaleCompletionLeavesHotspotAndJournalAlone) {
  auto hold = fake()->HoldNext(FakeOp::kStart, HoldMode::kIgnoringContext);
  auto b = Build();
  Hotspot h;
  std::jthread starter([&] { h = StartHotspot(*b); });
  ASSERT_TRUE(hold->WaitEntered(kPatience));
  // Done while the start is in flight, so that its completion finds it is no longer the current
  // one.
  BackendTestPeer::ForgetCurrent(*b);
  hold->Release();
  starter.join();
  EXPECT_EQ(ErrorCodeOf(h.started.error), kCodeStaleGeneration);
  EXPECT_EQ(FirstOpError(h.started.error)->phase, kPhaseLateResult);
  EXPECT_EQ(RunCodes(b->Diagnostics()),
            std::vector<std::string>{"stale_generation/late_result/stale"});
  auto s = h.started.session;
  EXPECT_EQ(ErrorCodeOf(s->StopTethering(Context::Background())), kCodeStaleGeneration);
  EXPECT_EQ(s->stage(), kStageModernStarting);
  EXPECT_EQ(OnDisk()->stage, kStageModernStarting);
  // A stale run no longer owns the hotspot or the journal, so it must not stop the one or move the
  // other on, although the start did succeed.
  EXPECT_EQ(fake()->CountOf(FakeOp::kStopTethering), 0u);
  EXPECT_EQ(fake()->world().state, kStateOn);
}

TEST_F(SessionRunTest, AnEndedContextWhileWaitingRequestsTheStop) {
  auto hold = fake()->HoldNext(FakeOp::kStart, HoldMode::kUntilReleased);
  auto b = Build();
  auto [ctx, cancel] = WithCancel(Context::Background());
  Hotspot h;
  // The context is copied into the lambda, so the thread holds its own handle while the test
  // cancels through `cancel`.
  std::jthread starter([&, c = ctx] { h = StartHotspot(*b, c); });
  ASSERT_TRUE(hold->WaitEntered(kPatience));
  cancel();
  starter.join();
  ASSERT_NE(h.started.session, nullptr);
  EXPECT_EQ(ErrorCodeOf(h.started.error), kCodeStartFailed);
  EXPECT_TRUE(Is(FirstOpError(h.started.error)->cause, ContextCanceled()));
  // Uses a context of its own: the ended one stopped the waiting, and the clean-up must still be
  // able to run to its end.
  ASSERT_FALSE(h.started.session->StopTethering(Context::Background()));
  ASSERT_FALSE(h.started.session->Release(Context::Background()));
  EXPECT_FALSE(OnDisk());
}

TEST_F(SessionRunTest, ForeignHotspotIsRejected) {
  FakeWorld on;
  on.state = kStateOn;
  on.ssid = "someone-else";
  // Set before the start, so a hotspot that belongs to someone else is already running when the
  // platform is asked.
  fake()->SetWorld(on);
  auto b = Build();
  Hotspot h = StartHotspot(*b);
  EXPECT_EQ(ErrorCodeOf(h.started.error), kCodeForeignHotspot);
  const OpError* op = FirstOpError(h.started.error);
  EXPECT_EQ(op->action, kActionRejectForeignHotspot);
  EXPECT_FALSE(op->operation.cleanup.owned_by_us);
  // The start call was made once, so the refusal comes from its answer and not from a check before
  // it.
  EXPECT_EQ(fake()->CountOf(FakeOp::kStart), 1u);
  auto s = h.started.session;
  ASSERT_FALSE(s->StopTethering(Context::Background()));
  EXPECT_EQ(fake()->world().ssid, "someone-else") << "not stopped";
  // No stopping entry: the stop settles the session without turning off a hotspot it does not own,
  // and the pins can then be released.
  EXPECT_EQ(journal_->writes(), After({"modern_starting", "hotspot_off_pins_active"}));
  ASSERT_FALSE(s->Release(Context::Background()));
}

}  // namespace
}  // namespace vx::modernhotspot::testing
