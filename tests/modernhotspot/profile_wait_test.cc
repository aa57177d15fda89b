/*
 * Runs the wait that StartWithTUN makes for a usable TUN profile, through a backend built by the
 * fixture over a fake system, with scripted inspections and a clock that the tests read in
 * seconds. The usual path is Build, MustPrepare, StartWithTUN, then checks of the error, the
 * diagnostics, the journal on disk and the number or times of inspections. A started session is
 * ended with StopTethering and then Release, while a failed start leaves the attempt holding the
 * TUN, so the test ends it with Release. Fake handlers and options are set before Build in these
 * tests. The signature test near the end calls the two readiness helpers directly, without a
 * backend.
 */
#include <gtest/gtest.h>

#include <thread>

#include "backend_fixture.h"

namespace vx::modernhotspot::testing {
namespace {

using ProfileWaitTest = BackendTest;

// Ready but for its state and its routes.
TUNReadiness NotReady() {
  // Each call gives the same values, so a handler that returns this keeps the readiness signature
  // unchanged from one inspection to the next.
  TUNReadiness r = ReadyTUN();
  r.oper_status = kTunOperDown;
  r.target_route_count = 0;
  r.interface_metric = 25;
  return r;
}

// The clock's reading at each inspection.
class InspectionTimes {
 public:
  // Takes the lock because the fake's handler need not run on the thread that later reads the
  // list.
  void Note(double s) {
    std::lock_guard lk(mu_);
    times_.push_back(s);
  }
  // Returns a copy made under the lock, so the caller can compare it while Note goes on adding.
  std::vector<double> times() const {
    std::lock_guard lk(mu_);
    return times_;
  }

 private:
  mutable std::mutex mu_;
  std::vector<double> times_;
};

// With the probe switched off in the fake, the profile alone decides. The first inspection passes,
// so no pause follows and the attempt count is 1.
TEST_F(ProfileWaitTest, AReadyProfileNeedsOneInspection) {
  fake_options_.tun_readiness = false;
  auto b = Build();
  auto attempt = MustPrepare(*b);
  StartedSession started = attempt->StartWithTUN(Context::Background(), HotspotRequest());
  ASSERT_FALSE(started.error) << started.error.text();
  ASSERT_NE(started.session, nullptr);
  EXPECT_EQ(fake()->CountOf(FakeOp::kInspect), 1u);
  auto attempts = Find(b->Diagnostics(), "profile_wait_attempts");
  ASSERT_TRUE(attempts);
  EXPECT_EQ(attempts->outcome, kOutcomeOk);
  EXPECT_EQ(attempts->count, 1);
  // The inspection saw the trimmed TUN identity and the LUID and index.
  Request seen = fake()->CallsOf(FakeOp::kInspect)[0].request;
  EXPECT_EQ(seen.tun_adapter_guid, kTunGuid);
  EXPECT_EQ(seen.tun_interface_luid, 77u);
  EXPECT_EQ(seen.tun_interface_index, 31u);
  EXPECT_TRUE(seen.public_profile_guid.empty());
  // The resolved journal.
  auto j = OnDisk();
  ASSERT_TRUE(j);
  EXPECT_EQ(j->owned.tun_adapter_guid, kTunGuid);
  EXPECT_EQ(j->owned.wifi_adapter_guid, fake_options_.wifi_adapter_guid);
  EXPECT_EQ(j->ssid_sha256, HashSSID("vx-hotspot"));
  // The subscription ended with the wait.
  EXPECT_TRUE(fake()->subscriptions()[0]->closed());
  // The errors test false when there is none, so each ASSERT_FALSE here demands success. Tethering
  // is stopped before the session is released.
  ASSERT_FALSE(started.session->StopTethering(Context::Background()));
  ASSERT_FALSE(started.session->Release(Context::Background()));
}

// Adding the largest duration to a time point past the clock's epoch would overflow a signed
// count. The start must still succeed, which shows that the bound is computed without that sum
// wrapping into the past.
TEST_F(ProfileWaitTest, ATimeOutAsLongAsTheClockAllowsIsBoundedWithoutOverflow) {
  BackendOptions o = Options();
  o.profile_ready_timeout = SteadyDuration::max();
  auto b = Build(o);
  auto attempt = MustPrepare(*b);
  StartedSession started = attempt->StartWithTUN(Context::Background(), HotspotRequest());
  ASSERT_FALSE(started.error) << started.error.text();
  ASSERT_FALSE(started.session->StopTethering(Context::Background()));
  ASSERT_FALSE(started.session->Release(Context::Background()));
}

// A signature that stays the same for two seconds ends the wait early, well before any time-out.
// Inspections fall one second apart: the first at 0 opens the window, the one at 1 finds it half
// full, and the one at 2 fills it, giving 3 attempts and 2000 ms.
TEST_F(ProfileWaitTest, AnUnchangingNotReadyProfileEndsAtTheStableWindow) {
  InspectionTimes times;
  fake()->SetHandler<FakeOp::kInspectTUNReadiness>([&](const FakeCall&) {
    times.Note(clock_.Seconds());
    return Result<TUNReadiness>(NotReady());
  });
  auto b = Build();
  auto attempt = MustPrepare(*b);
  StartedSession started = attempt->StartWithTUN(Context::Background(), HotspotRequest());
  EXPECT_EQ(started.session, nullptr);
  EXPECT_EQ(ErrorCodeOf(started.error), kCodeTunNotReady);
  // The phase names the step that judged the TUN, so a wait that runs out is reported as an
  // inspection result and not as a start failure.
  EXPECT_EQ(FirstOpError(started.error)->phase, kPhaseInspect);
  EXPECT_EQ(times.times(), (std::vector<double>{0, 1, 2}));
  auto ds = b->Diagnostics();
  auto stable = Find(ds, "profile_wait_stable_exit");
  ASSERT_TRUE(stable);
  EXPECT_EQ(stable->outcome, kOutcomeBlocked);
  EXPECT_EQ(stable->duration_ms, 2000);
  // Attempts and elapsed time are recorded for a blocked wait too, with the outcome telling it
  // from a ready one.
  EXPECT_EQ(Find(ds, "profile_wait_attempts")->count, 3);
  EXPECT_EQ(Find(ds, "profile_wait_attempts")->outcome, kOutcomeBlocked);
  EXPECT_EQ(Find(ds, "profile_wait_elapsed")->duration_ms, 2000);
  auto judged = Find(ds, "tun_not_ready");
  ASSERT_TRUE(judged);
  EXPECT_EQ(judged->outcome, kOutcomeBlocked);
  // Still prepared, the TUN attached: Abort is refused, Release works.
  EXPECT_EQ(attempt->stage(), kStagePinsActive);
  EXPECT_EQ(OnDisk()->stage, kStagePinsActive);
  Error abort = attempt->Abort(Context::Background());
  EXPECT_EQ(ErrorCodeOf(abort), kCodeAttemptActive);
  EXPECT_EQ(FirstOpError(abort)->cause.text(),
            "TUN was attached; tear engine down then call Release");
  ASSERT_FALSE(attempt->Release(Context::Background()));
}

// The metric is part of the signature, so the rising values 1, 2, 3 and so on reopen the
// two-second window at each inspection. Only the time-out of 5 s can then end the wait.
TEST_F(ProfileWaitTest, ASignatureChangeRestartsTheWindowButNotTheTimeOut) {
  InspectionTimes times;
  std::atomic<uint32_t> metric{0};
  fake()->SetHandler<FakeOp::kInspectTUNReadiness>([&](const FakeCall&) {
    times.Note(clock_.Seconds());
    TUNReadiness r = NotReady();
    r.interface_metric = ++metric;  // a new signature every time
    return Result<TUNReadiness>(r);
  });
  BackendOptions o = Options();
  o.profile_ready_timeout = 5s;
  auto b = Build(o);
  auto attempt = MustPrepare(*b);
  StartedSession started = attempt->StartWithTUN(Context::Background(), HotspotRequest());
  EXPECT_EQ(ErrorCodeOf(started.error), kCodeTunNotReady);
  // Six inspections for a bound of five seconds: one at the start, one after each one-second
  // pause, and the last exactly at the bound.
  EXPECT_EQ(times.times(), (std::vector<double>{0, 1, 2, 3, 4, 5}));
  EXPECT_FALSE(Find(b->Diagnostics(), "profile_wait_stable_exit"));
  ASSERT_FALSE(attempt->Release(Context::Background()));
}

// Waiting is worthwhile only while the profile may still appear. With no profile and no source the
// wait runs its stable window, with inspections at 0, 1 and 2 s. A profile seen through another
// source, an ambiguous match or a profile of another adapter ends it at the first inspection.
TEST_F(ProfileWaitTest, WhereTheProfileIsLookedFor) {
  struct Case {
    const char* name;
    int64_t profiles;
    EnumValue<ProfileSourceTag> source;
    std::string profile_guid;
    size_t inspections;
    std::string code;
  };
  const Case cases[] = {
      {"no profile, source none: waits", 0, kProfileSourceNone, "", 3, "profile_not_found"},
      {"no profile, found elsewhere: stops", 0, kProfileSourceInternetConnectionProfile, "", 1,
       "profile_not_found"},
      {"two profiles: stops", 2, kProfileSourceConnectionProfiles, "", 1, "profile_ambiguous"},
      {"one profile of another adapter: stops", 1, kProfileSourceConnectionProfiles, "{other}", 1,
       "profile_not_found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Drops the fake of the previous case, so that fake() supplies a new one. CountOf would
    // otherwise add up the inspections of all the cases so far, and the old handler would still
    // refer to the earlier row.
    fake_ = nullptr;
    fake()->SetHandler<FakeOp::kInspect>([&, this](const FakeCall& call) {
      // Starts from the fake's ordinary answer and overrides only the profile fields, so the
      // adapter and capability parts cannot be what fails the case.
      auto in = fake()->ModelInspect(call.request);
      in->profile_match_count = c.profiles;
      in->profile_source = c.source;
      in->profile.guid = c.profile_guid;
      return in;
    });
    auto b = Build();
    auto attempt = MustPrepare(*b);
    StartedSession started = attempt->StartWithTUN(Context::Background(), HotspotRequest());
    EXPECT_EQ(ErrorCodeOf(started.error).str(), c.code);
    EXPECT_EQ(fake()->CountOf(FakeOp::kInspect), c.inspections);
    ASSERT_FALSE(attempt->Release(Context::Background()));
  }
}

// Each change is sent from inside an inspection, so it is already queued when the following pause
// begins. Generation 3 still cuts its pause short, although it leaves no record because 5 was seen
// before it.
TEST_F(ProfileWaitTest, AChangeGenerationEndsAPauseAndIsRecordedWhenGreater) {
  std::atomic<int> inspections{0};
  fake()->SetHandler<FakeOp::kInspectTUNReadiness>([&](const FakeCall&) {
    int n = ++inspections;
    auto sub = fake()->subscriptions()[0];
    if (n == 1) sub->Change(5);
    if (n == 2) sub->Change(3);  // not greater than 5: not recorded
    if (n == 3) sub->Change(9);
    // Inspections 1 to 3 are not ready and the fourth is, so three pauses are needed, one for each
    // change.
    return Result<TUNReadiness>(n < 4 ? NotReady() : fake()->ModelReadiness(Request{}));
  });
  auto b = Build();
  auto attempt = MustPrepare(*b);
  StartedSession started = attempt->StartWithTUN(Context::Background(), HotspotRequest());
  ASSERT_FALSE(started.error) << started.error.text();
  EXPECT_EQ(inspections.load(), 4);
  // Each change ended its pause at once: no time passed.
  EXPECT_EQ(clock_.Seconds(), 0);
  std::vector<int64_t> seen;
  // Diagnostics are read in the order in which they were appended, so the expected list also
  // checks that the generations rise.
  for (const Diagnostic& d : b->Diagnostics()) {
    if (d.code == kDiagNetworkChangeGeneration) seen.push_back(d.count);
  }
  EXPECT_EQ(seen, (std::vector<int64_t>{5, 9}));
  ASSERT_FALSE(started.session->StopTethering(Context::Background()));
  ASSERT_FALSE(started.session->Release(Context::Background()));
}

// A generation that is already set when the wait begins must be recorded even though no change
// arrives during it. The value 2^40 does not fit a signed 32-bit count, so it is recorded as 2^31
// - 1, which is 2147483647.
TEST_F(ProfileWaitTest, AGenerationAtTheStartIsRecordedCapped) {
  fake()->SetHandler<FakeOp::kInspect>(
      [this](const FakeCall& call) { return fake()->ModelInspect(call.request); });
  auto b = Build();
  auto attempt = MustPrepare(*b);
  fake()->subscriptions()[0]->Change(uint64_t{1} << 40);
  (void)fake()->subscriptions()[0]->changes().TryReceive();
  StartedSession started = attempt->StartWithTUN(Context::Background(), HotspotRequest());
  ASSERT_FALSE(started.error) << started.error.text();
  auto first = Find(b->Diagnostics(), "network_change_generation");
  ASSERT_TRUE(first);
  EXPECT_EQ(first->count, 2147483647);
  ASSERT_FALSE(started.session->StopTethering(Context::Background()));
  ASSERT_FALSE(started.session->Release(Context::Background()));
}

// A closed queue has nothing more to deliver, so a pause on it returns immediately. The first
// inspection closes it, the four pauses between the five inspections take no time, and the wait
// goes on to succeed instead of treating the closure as a failure.
TEST_F(ProfileWaitTest, AClosedQueueEndsEveryPause) {
  std::atomic<int> inspections{0};
  fake()->SetHandler<FakeOp::kInspectTUNReadiness>([&](const FakeCall&) {
    if (++inspections == 1) fake()->subscriptions()[0]->changes().Close();
    // Reads the count already raised on the line above, so calls 1 to 4 are not ready and call 5
    // is.
    return Result<TUNReadiness>(inspections < 5 ? NotReady() : fake()->ModelReadiness(Request{}));
  });
  auto b = Build();
  auto attempt = MustPrepare(*b);
  StartedSession started = attempt->StartWithTUN(Context::Background(), HotspotRequest());
  ASSERT_FALSE(started.error) << started.error.text();
  EXPECT_EQ(inspections.load(), 5);
  EXPECT_EQ(clock_.Seconds(), 0);
  ASSERT_FALSE(started.session->StopTethering(Context::Background()));
  ASSERT_FALSE(started.session->Release(Context::Background()));
}

// A negative time-out means no waiting, not no inspection: the profile is looked at once and its
// verdict is returned as it stands.
TEST_F(ProfileWaitTest, NoWaitingMakesOneInspection) {
  fake()->SetHandler<FakeOp::kInspectTUNReadiness>(
      [](const FakeCall&) { return Result<TUNReadiness>(NotReady()); });
  BackendOptions o = Options();
  o.profile_ready_timeout = -1s;
  auto b = Build(o);
  auto attempt = MustPrepare(*b);
  StartedSession started = attempt->StartWithTUN(Context::Background(), HotspotRequest());
  EXPECT_EQ(ErrorCodeOf(started.error), kCodeTunNotReady);
  EXPECT_EQ(fake()->CountOf(FakeOp::kInspect), 1u);
  ASSERT_FALSE(attempt->Release(Context::Background()));
}

// An inspection that finds the TUN not ready is followed by a pause, and the cancel lands there.
// The result must be inspect_failed with the cancellation as its cause, not the tun_not_ready
// verdict of the inspection before it.
TEST_F(ProfileWaitTest, CancelDuringAPauseIsInspectFailed) {
  fake()->SetHandler<FakeOp::kInspectTUNReadiness>(
      [](const FakeCall&) { return Result<TUNReadiness>(NotReady()); });
  auto [ctx, cancel] = WithCancel(Context::Background());
  BackendOptions o = Options();
  // Replaces the pause itself. It cancels the caller's context first and then reports the error of
  // the context it was handed, so the check on the cause also shows that the caller's cancel
  // reaches the wait.
  o.wait_profile = [&, c = &cancel](const Context& wait_ctx, ChangeQueue*, SteadyDuration) {
    c->Cancel();
    return ProfileSignal{.error = wait_ctx.Err()};
  };
  auto b = Build(o);
  auto attempt = MustPrepare(*b);
  StartedSession started = attempt->StartWithTUN(ctx, HotspotRequest());
  EXPECT_EQ(started.session, nullptr);
  const OpError* op = FirstOpError(started.error);
  ASSERT_TRUE(op);
  EXPECT_EQ(op->code, kCodeInspectFailed);
  EXPECT_EQ(op->phase, kPhaseInspect);
  EXPECT_TRUE(Is(op->cause, ContextCanceled()));
  auto failed = Find(b->Diagnostics(), "inspect_failed");
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->outcome, kOutcomeFailed);
  EXPECT_EQ(Find(b->Diagnostics(), "profile_wait_attempts")->outcome, kOutcomeFailed);
  // The TUN is still attached after a cancelled wait, so Abort is refused and Release is the way
  // out.
  EXPECT_EQ(ErrorCodeOf(attempt->Abort(Context::Background())), kCodeAttemptActive);
  ASSERT_FALSE(attempt->Release(Context::Background()));
}

TEST_F(ProfileWaitTest, ARequestRefusedAtTheGateLeavesTheTunAttached) {
  auto b = Build();
  auto attempt = MustPrepare(*b);
  StartRequest r = HotspotRequest();
  // One byte over the 32 bytes that an SSID may have, so the gate refuses the request before any
  // inspection is made.
  r.ssid = std::string(33, 's');
  StartedSession started = attempt->StartWithTUN(Context::Background(), r);
  EXPECT_EQ(started.session, nullptr);
  EXPECT_EQ(ErrorCodeOf(started.error), kCodeInvalidRequest);
  EXPECT_EQ(FirstOpError(started.error)->phase, kPhaseGate);
  EXPECT_EQ(FirstOpError(started.error)->cause.text(), "invalid SSID length");
  EXPECT_TRUE(fake()->CallsOf(FakeOp::kInspect).empty());
  // The attachment counts from the call, not from its success. The caller must therefore tear down
  // and Release even after a request that never got past the gate.
  EXPECT_TRUE(attempt->tun_attached());
  EXPECT_FALSE(fake()->subscriptions()[0]->closed()) << "kept for the next try";
  EXPECT_EQ(ErrorCodeOf(attempt->Abort(Context::Background())), kCodeAttemptActive);
  ASSERT_FALSE(attempt->Release(Context::Background()));
  EXPECT_TRUE(fake()->subscriptions()[0]->closed());
}

// The context has ended before the call, so the failure belongs to the start phase and not to an
// inspection, unlike a cancel that arrives during a pause. The attempt is still marked as
// attached.
TEST_F(ProfileWaitTest, AnEndedContextFailsTheStart) {
  auto b = Build();
  auto attempt = MustPrepare(*b);
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  StartedSession started = attempt->StartWithTUN(ctx, HotspotRequest());
  EXPECT_EQ(ErrorCodeOf(started.error), kCodeStartFailed);
  EXPECT_EQ(FirstOpError(started.error)->phase, kPhaseStart);
  EXPECT_TRUE(attempt->tun_attached());
  ASSERT_FALSE(attempt->Release(Context::Background()));
  // A released attempt starts nothing.
  StartedSession again = attempt->StartWithTUN(Context::Background(), HotspotRequest());
  EXPECT_EQ(ErrorCodeOf(again.error), kCodeAttemptActive);
}

// The profile is ready here and the wait succeeds; it is the journal write after it that fails.
// Neither the stage in memory nor the one on disk may move on, or they would claim a resolution
// that was not saved.
TEST_F(ProfileWaitTest, AFailedResolutionLeavesPinsActive) {
  journal_->Fail("resolve");
  auto b = Build();
  auto attempt = MustPrepare(*b);
  StartedSession started = attempt->StartWithTUN(Context::Background(), HotspotRequest());
  EXPECT_EQ(ErrorCodeOf(started.error), kCodeJournalFailed);
  EXPECT_EQ(FirstOpError(started.error)->phase, kPhaseJournal);
  EXPECT_EQ(OnDisk()->stage, kStagePinsActive);
  EXPECT_EQ(attempt->stage(), kStagePinsActive);
  journal_->Heal();

  // A second try is allowed and waits on its timer: the subscription is gone.
  fake()->SetHandler<FakeOp::kInspectTUNReadiness>(
      [](const FakeCall&) { return Result<TUNReadiness>(NotReady()); });
  StartedSession second = attempt->StartWithTUN(Context::Background(), HotspotRequest());
  EXPECT_EQ(ErrorCodeOf(second.error), kCodeTunNotReady);
  // Inspections at 0, 1 and 2 s have two pauses between them. Both are counted as plain pauses and
  // none as a profile pause, because the first wait closed the subscription.
  EXPECT_EQ(pauses_.size(), 2u);
  EXPECT_TRUE(profile_pauses_.empty());
  ASSERT_FALSE(attempt->Release(Context::Background()));
}

// An error without a code from the readiness probe is given tun_readiness_failed, so it can be
// told from a TUN that was probed and found not ready. An error that already carries a code passes
// through unchanged.
TEST_F(ProfileWaitTest, AReadinessFailureIsItsOwnCode) {
  fake()->Script<FakeOp::kInspectTUNReadiness>(MakeError("adapter table unreadable"));
  auto b = Build();
  auto attempt = MustPrepare(*b);
  StartedSession started = attempt->StartWithTUN(Context::Background(), HotspotRequest());
  EXPECT_EQ(ErrorCodeOf(started.error), kCodeTunReadinessFailed);
  EXPECT_EQ(Find(b->Diagnostics(), "tun_readiness_failed")->outcome, kOutcomeFailed);
  // The same attempt can be started again after the first failure. This error is scripted for the
  // inspection itself, not for the readiness probe.
  fake()->Script<FakeOp::kInspect>(MakeOpError(kCodeWiFiAdapterNotFound, kPhaseInspect));
  started = attempt->StartWithTUN(Context::Background(), HotspotRequest());
  EXPECT_EQ(ErrorCodeOf(started.error), kCodeWiFiAdapterNotFound) << "a coded error is kept";
  ASSERT_FALSE(attempt->Release(Context::Background()));
}

// The signature joins the readiness fields, then the source, candidate count and match count, with
// bars between them. Two inspections count as unchanged only if this whole text is equal, so a
// field left out of it could not restart the stable window.
TEST(ProfileSignatureTest, SignatureAndReadinessRecords) {
  Inspection in;
  in.profile_source = kProfileSourceBoth;
  in.profile_candidate_count = 4;
  in.profile_match_count = 1;
  in.tun_readiness = TUNReadiness{.probed = true,
                                  .guid_matched = true,
                                  .luid_matched = false,
                                  .if_index_matched = true,
                                  .oper_status = kTunOperUp,
                                  .media_state = kTunMediaDisconnected,
                                  .compartment = kTunCompartmentOther,
                                  .unicast_address_count = 2,
                                  .target_route_count = 0,
                                  .metric_known = true,
                                  .interface_metric = 25};
  EXPECT_EQ(ProfileReadinessSignature(in),
            "true|true|false|true|up|disconnected|other|2|0|true|25|both|4|1");
  // An entry that is already present must stay first and untouched, since the helper appends. It
  // was made here without a phase, which is why the loop checks the phase only from index 1.
  in.diagnostics.push_back(Diagnostic{.code = kDiagProfileMatchCount});
  AppendTUNReadinessDiagnostics(in);
  struct Want {
    const char* code;
    const char* outcome;
    int64_t count;
  };
  // A state is part of the code itself, as in tun_oper_up, and leaves the count at 0. Matches
  // count 1 or 0, and numbers carry their value: two addresses are ok, while zero target routes
  // are blocked.
  const Want want[] = {
      {"profile_match_count", "", 0},
      {"tun_guid_match", "ok", 1},
      {"tun_luid_match", "blocked", 0},
      {"tun_ifindex_match", "ok", 1},
      {"tun_metric_known", "ok", 1},
      {"tun_oper_up", "ok", 0},
      {"tun_media_disconnected", "blocked", 0},
      {"tun_compartment_other", "blocked", 0},
      {"tun_unicast_count", "ok", 2},
      {"tun_target_route_count", "blocked", 0},
      {"tun_interface_metric", "ok", 25},
  };
  ASSERT_EQ(in.diagnostics.size(), std::size(want));
  for (size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(in.diagnostics[i].code.str(), want[i].code) << i;
    EXPECT_EQ(in.diagnostics[i].outcome.str(), want[i].outcome) << i;
    EXPECT_EQ(in.diagnostics[i].count, want[i].count) << i;
    if (i > 0) {
      EXPECT_EQ(in.diagnostics[i].phase, kPhaseInspect) << i;
    }
  }
  // Without a probe the readiness fields hold only defaults, so nothing is reported rather than a
  // row of false mismatches.
  Inspection unprobed;
  AppendTUNReadinessDiagnostics(unprobed);
  EXPECT_TRUE(unprobed.diagnostics.empty());
}

// The negative time-out rules out further inspections, and the 200 ms allowance then bounds the
// one that is made. The held call returns only when its context ends, so the test would hang
// without that bound.
TEST_F(ProfileWaitTest, AnInspectionThatNeverReturnsIsEndedAtTheBound) {
  auto hold = fake()->HoldNext(FakeOp::kInspect, HoldMode::kUntilContextEnds);
  BackendOptions o = Options();
  o.profile_ready_timeout = -1s;
  o.inspection_allowance = 200ms;
  auto b = Build(o);
  auto attempt = MustPrepare(*b);
  // Declared before the thread that writes it. If an assertion returns early, the jthread is
  // destroyed first and joins, so the write never reaches a dead object.
  StartedSession started;
  std::jthread starter(
      [&] { started = attempt->StartWithTUN(Context::Background(), HotspotRequest()); });
  // Diagnostics must not be asked for until the inspection is under way; otherwise it could take
  // the lock first and return before the failure is recorded.
  ASSERT_TRUE(hold->WaitEntered(kPatience));
  // The lock is held by the wait; Diagnostics returns once the bound ends it.
  std::vector<Diagnostic> ds = b->Diagnostics();
  EXPECT_TRUE(Find(ds, "inspect_failed"));
  // Joining comes before reading started, which the other thread writes without a lock.
  starter.join();
  EXPECT_EQ(ErrorCodeOf(started.error), kCodeInspectFailed);
  EXPECT_TRUE(Is(started.error, DeadlineExceeded()));
  ASSERT_FALSE(attempt->Release(Context::Background()));
}

}  // namespace
}  // namespace vx::modernhotspot::testing
