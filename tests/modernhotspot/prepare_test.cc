/*
 * Drives Prepare against a scripted platform and a recording journal, and follows the attempt
 * until it is released. Prepare checks the context, the request and the gate, writes
 * pins_prepared, subscribes to network events, asks the platform for the pins and then moves the
 * journal to pins_active. Release goes through releasing_pins and stopped to deleting the file. An
 * attempt blocks further ones until it is finished, and a clean-up that fails leaves its journal
 * on disk, which blocks a later Prepare as well.
 */
#include <gtest/gtest.h>

#include "backend_fixture.h"

namespace vx::modernhotspot::testing {
namespace {

using PrepareTest = BackendTest;

// Follows the successful path from start to end. The two journal writes stand on either side of
// the platform call, so the pins are on record before they are applied.
TEST_F(PrepareTest, PinsAppliedAndJournaled) {
  auto b = Build();
  auto attempt = MustPrepare(*b);
  ASSERT_NE(attempt, nullptr);
  EXPECT_EQ(attempt->Generation(), 1u);
  EXPECT_EQ(attempt->stage(), kStagePinsActive);
  EXPECT_EQ(journal_->writes(), (std::vector<std::string>{"pins_prepared", "pins_active"}));
  auto j = OnDisk();
  ASSERT_TRUE(j);
  EXPECT_EQ(j->stage, kStagePinsActive);
  EXPECT_EQ(j->owned.pins.size(), 2u);
  // No TUN adapter is known at this stage, so the record holds pins only.
  EXPECT_TRUE(j->owned.tun_adapter_guid.empty());
  EXPECT_EQ(fake()->world().pins.size(), 2u);
  auto calls = fake()->CallsOf(FakeOp::kPreparePins);
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(calls[0].request.generation, 1u);
  EXPECT_EQ(calls[0].request.attempt_id, j->attempt_id);
  EXPECT_EQ(Codes(b->Diagnostics()),
            (std::vector<std::string>{"network_status_subscribed", "pins_active"}));
  // The count in the pins_active diagnostic is the number of pins, 2 here.
  EXPECT_EQ(b->Diagnostics().back().count, 2);
  ASSERT_EQ(fake()->subscriptions().size(), 1u);
  EXPECT_FALSE(fake()->subscriptions()[0]->closed());

  // An Error tests false when it holds no failure, so this asserts success.
  ASSERT_FALSE(attempt->Release(Context::Background()));
  EXPECT_EQ(journal_->writes().back(), "deleted");
  EXPECT_FALSE(OnDisk());
  EXPECT_TRUE(fake()->world().pins.empty());
  EXPECT_TRUE(fake()->subscriptions()[0]->closed());
  EXPECT_EQ(attempt->stage(), kStageStopped);
}

TEST_F(PrepareTest, RefusalsBeforeAnythingIsDone) {
  struct Case {
    const char* name;
    std::function<void(BackendOptions&)> setup;
    PrepareRequest request;
    bool cancelled = false;
    std::string code, phase, cause, diagnostic;
  };
  // The first row also has an empty request, which by itself gives invalid_request as the second
  // row shows; prepare_failed therefore proves that the ended context is noticed first.
  const Case cases[] = {
      {"ended context", [](BackendOptions&) {}, PrepareRequest{}, true, "prepare_failed", "prepare",
       "context canceled", ""},
      {"no routes", [](BackendOptions&) {}, PrepareRequest{}, false, "invalid_request", "gate",
       "at least one literal endpoint route is required", "invalid_request"},
      {"no gate", [](BackendOptions& o) { o.gate = nullptr; }, TwoEndpoints(), false,
       "feature_disabled", "gate", "", "feature_disabled"},
      {"gate closed", [](BackendOptions& o) { o.gate = std::make_shared<StaticGate>(false); },
       TwoEndpoints(), false, "feature_disabled", "gate", "", "feature_disabled"},
      {"identifier source fails",
       [](BackendOptions& o) {
         o.new_attempt_id = [] { return Result<std::string>(MakeError("no entropy")); };
       },
       TwoEndpoints(), false, "journal_failed", "journal", "no entropy", ""},
      {"identifier not hex",
       [](BackendOptions& o) {
         // Has the right length of 32, but the last character, g, is not a hex digit.
         o.new_attempt_id = [] { return Result<std::string>("0123456789abcdef0123456789abcdeg"); };
       },
       TwoEndpoints(), false, "journal_failed", "journal",
       "attempt ID generator returned invalid value", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    BackendOptions o = Options();
    c.setup(o);
    auto b = Build(o);
    Context ctx;
    auto [cancelled, cancel] = WithCancel(Context::Background());
    // Only the row marked cancelled gets the ended context; the others run on a
    // default-constructed one.
    if (c.cancelled) {
      cancel();
      ctx = cancelled;
    }
    auto attempt = b->Prepare(ctx, c.request);
    ASSERT_FALSE(attempt.ok());
    const OpError* op = FirstOpError(attempt.error());
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->code.str(), c.code);
    EXPECT_EQ(op->phase.str(), c.phase);
    EXPECT_EQ(op->cause.text(), c.cause);
    auto ds = b->Diagnostics();
    // The ended context and the two identifier failures leave no diagnostic, while the request and
    // gate refusals leave exactly one, at phase gate.
    if (c.diagnostic.empty()) {
      EXPECT_TRUE(ds.empty());
    } else {
      ASSERT_EQ(ds.size(), 1u);
      EXPECT_EQ(ds[0].code.str(), c.diagnostic);
      EXPECT_EQ(ds[0].phase, kPhaseGate);
    }
    // Whatever the refusal, neither the platform nor the journal may have been touched.
    EXPECT_TRUE(fake()->Calls().empty());
    EXPECT_TRUE(journal_->writes().empty());
  }
}

class BrokenGate final : public FeatureGate {
 public:
  // Fails instead of answering, unlike a StaticGate that answers false.
  Result<bool> Enabled(const Context&) override { return MakeError("gate unreachable"); }
};

TEST_F(PrepareTest, AGateErrorIsItsOwnCode) {
  BackendOptions o = Options();
  o.gate = std::make_shared<BrokenGate>();
  auto b = Build(o);
  auto attempt = b->Prepare(Context::Background(), TwoEndpoints());
  // A gate that cannot be asked refuses as well, but with a code other than feature_disabled, so
  // the two can be told apart.
  EXPECT_EQ(ErrorCodeOf(attempt.error()), kCodeFeatureGateFailed);
  EXPECT_EQ(FirstOpError(attempt.error())->cause.text(), "gate unreachable");
  ASSERT_EQ(b->Diagnostics().size(), 1u);
  EXPECT_EQ(b->Diagnostics()[0].code, kDiagFeatureGateFailed);
  EXPECT_EQ(b->Diagnostics()[0].outcome, kOutcomeFailed);
}

TEST_F(PrepareTest, OneAttemptAtATime) {
  auto b = Build();
  auto first = MustPrepare(*b);
  auto second = b->Prepare(Context::Background(), TwoEndpoints());
  EXPECT_EQ(ErrorCodeOf(second.error()), kCodeAttemptActive);
  EXPECT_EQ(FirstOpError(second.error())->phase, kPhasePrepare);
  ASSERT_FALSE(first->Release(Context::Background()));
  auto third = MustPrepare(*b);
  // The refused second call used up no number: the two attempts that ran got 1 and 2.
  EXPECT_EQ(third->Generation(), 2u);
  ASSERT_FALSE(third->Release(Context::Background()));
}

TEST_F(PrepareTest, AJournalOnDiskIsLeftAlone) {
  struct Case {
    const char* name;
    std::string text;
    std::string code;
  };
  // In the last row, position 11 is the digit right after "version": and so version 2 becomes 3.
  // That is well-formed JSON which breaks the record rules, and it is reported like corrupt text;
  // only a readable journal counts as a conflict.
  const Case cases[] = {
      {"readable", EncodeJournal(JournalAt(kStageModernOn)), "journal_conflict"},
      {"corrupt", "{not json", "journal_failed"},
      {"invalid", EncodeJournal(JournalAt(kStageModernOn)).replace(11, 1, "3"), "journal_failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    vx::testing::WriteRaw(kJournalPath, c.text);
    auto b = Build();
    auto attempt = b->Prepare(Context::Background(), TwoEndpoints());
    EXPECT_EQ(ErrorCodeOf(attempt.error()).str(), c.code);
    EXPECT_EQ(FirstOpError(attempt.error())->phase, kPhaseJournal);
    // Not even an unreadable file is rewritten or removed.
    EXPECT_EQ(vx::testing::ReadFileIfAny(kJournalPath), c.text);
    EXPECT_TRUE(fake()->CallsOf(FakeOp::kPreparePins).empty());
  }
}

TEST_F(PrepareTest, FailureTable) {
  struct Case {
    const char* name;
    std::function<void(FakePlatform&, RecordingJournal&)> setup;
    std::string code, phase;
    std::vector<std::string> writes;
    std::string diagnostic;  // recorded after the subscription's
  };
  // What the journal sees when Prepare fails after its first write and the clean-up works. There
  // is no pins_active in it, even in the row where that very move is the one that fails.
  const std::vector<std::string> released = {"pins_prepared", "releasing_pins", "stopped",
                                             "deleted"};
  const Case cases[] = {
      {"pins not applied",
       [](FakePlatform& f, RecordingJournal&) {
         f.Script<FakeOp::kPreparePins>(MakeError("route add refused"));
       },
       "prepare_failed", "prepare", released, "prepare_failed"},
      {"one pin fewer",
       [](FakePlatform& f, RecordingJournal&) {
         // Reports success but leaves out one of the two pins. The platform's answer is checked
         // against the request, so Prepare fails with prepare_result_invalid and still releases
         // what was applied.
         f.SetHandler<FakeOp::kPreparePins>([](const FakeCall& c) {
           auto pins = c.request.pins;
           pins.pop_back();
           return Result<PrepareResult>(PrepareResult{pins});
         });
       },
       "prepare_result_invalid", "prepare", released, "prepare_result_invalid"},
      {"journal to pins_active",
       [](FakePlatform&, RecordingJournal& j) { j.Fail("to pins_active"); }, "journal_failed",
       "journal", released, ""},
      {"journal create",
       [](FakePlatform&, RecordingJournal& j) { j.Fail("create"); },
       "journal_failed",
       "journal",
       {},
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Starts the row without the failures and the recorded writes of the one before.
    journal_->Heal();
    journal_->ClearWrites();
    // Dropping the old platform makes fake() supply a new one, so the calls and subscriptions
    // counted below belong to this row alone.
    fake_ = nullptr;
    c.setup(*fake(), *journal_);
    auto b = Build();
    auto attempt = b->Prepare(Context::Background(), TwoEndpoints());
    ASSERT_FALSE(attempt.ok());
    const OpError* op = FirstOpError(attempt.error());
    EXPECT_EQ(op->code.str(), c.code);
    EXPECT_EQ(op->phase.str(), c.phase);
    EXPECT_EQ(journal_->writes(), c.writes);
    EXPECT_FALSE(OnDisk());
    EXPECT_TRUE(fake()->world().pins.empty());
    // Leaves out just the row where creating the journal fails. The journal comes ahead of the
    // subscription and the pins, so in that row there is nothing to close or release.
    if (c.code != "journal_failed" || !c.writes.empty()) {
      ASSERT_EQ(fake()->subscriptions().size(), 1u);
      EXPECT_TRUE(fake()->subscriptions()[0]->closed());
      ASSERT_EQ(fake()->CountOf(FakeOp::kRelease), 1u);
    }
    std::vector<std::string> codes = Codes(b->Diagnostics());
    if (c.writes.empty()) {
      EXPECT_TRUE(codes.empty());
    } else if (c.diagnostic.empty()) {
      EXPECT_EQ(codes, std::vector<std::string>{"network_status_subscribed"});
    } else {
      EXPECT_EQ(codes, (std::vector<std::string>{"network_status_subscribed", c.diagnostic}));
    }
    // The generation handed out is never reused.
    journal_->Heal();
    // Takes away the handler of the one-pin-fewer row, which would otherwise answer the next
    // Prepare too.
    fake()->SetHandler<FakeOp::kPreparePins>({});
    auto next = b->Prepare(Context::Background(), TwoEndpoints());
    ASSERT_TRUE(next.ok()) << next.error().text();
    // A number counts as handed out once the journal has been created: after a failed create the
    // next attempt is still 1, after the later failures it is 2.
    EXPECT_EQ((*next)->Generation(), c.writes.empty() ? 1u : 2u);
    ASSERT_FALSE((*next)->Release(Context::Background()));
  }
}

TEST_F(PrepareTest, PinsAreReleasedWithinTheStopTimeOut) {
  fake()->Script<FakeOp::kPreparePins>(MakeError("route add refused"));
  // The release blocks until its context ends. The caller passes a background context, which never
  // ends by itself, so the 50 ms stop timeout is what frees it.
  auto hold = fake()->HoldNext(FakeOp::kRelease, HoldMode::kUntilContextEnds);
  BackendOptions o = Options();
  o.stop_timeout = 50ms;
  auto b = Build(o);
  auto attempt = b->Prepare(Context::Background(), TwoEndpoints());
  ASSERT_FALSE(attempt.ok());
  // The release ran out of its time: joined after the Prepare error.
  const Error& err = attempt.error();
  ASSERT_EQ(err.parts().size(), 2u);
  EXPECT_EQ(ErrorCodeOf(err.parts()[0]), kCodePrepareFailed);
  EXPECT_EQ(ErrorCodeOf(err.parts()[1]), kCodeStopFailed);
  EXPECT_TRUE(Is(err.parts()[1], DeadlineExceeded()));
  // The failed clean-up leaves its journal, so the next Prepare refuses.
  auto j = OnDisk();
  ASSERT_TRUE(j);
  // The move to stopped comes after the platform's release, so the record stays at releasing_pins
  // when that release fails.
  EXPECT_EQ(j->stage, kStageReleasingPins);
  auto next = b->Prepare(Context::Background(), TwoEndpoints());
  EXPECT_EQ(ErrorCodeOf(next.error()), kCodeJournalConflict);
}

TEST_F(PrepareTest, CleanUpErrorsJoinInOrder) {
  fake()->Script<FakeOp::kRelease>(MakeError("route delete refused"));
  auto b = Build();
  // The subscription's close fails too.
  fake()->SetHandler<FakeOp::kPreparePins>([this](const FakeCall&) {
    fake()->subscriptions()[0]->SetCloseError(MakeError("unsubscribe failed"));
    return Result<PrepareResult>(MakeError("route add refused"));
  });
  auto attempt = b->Prepare(Context::Background(), TwoEndpoints());
  ASSERT_FALSE(attempt.ok());
  // The Prepare error comes first, then the failed pin release, then the subscription's close, one
  // to a line. The first two are OpErrors, whose text leaves out causes such as "route delete
  // refused"; the last is a plain error and shows its own text.
  EXPECT_EQ(attempt.error().text(),
            "modernhotspot prepare: prepare_failed\nmodernhotspot stop: stop_failed\n"
            "unsubscribe failed");
}

TEST_F(PrepareTest, AFailedSubscriptionIsOnlyADiagnostic) {
  // Losing network events does not fail the attempt: it still reaches pins_active, and the failure
  // diagnostic takes the place of network_status_subscribed.
  fake()->Script<FakeOp::kSubscribeNetworkStatus>(MakeError("no events"));
  auto b = Build();
  auto attempt = MustPrepare(*b);
  EXPECT_EQ(Codes(b->Diagnostics()),
            (std::vector<std::string>{"network_status_subscription_failed", "pins_active"}));
  ASSERT_FALSE(attempt->Release(Context::Background()));
}

TEST_F(PrepareTest, WithoutNetworkEventsNoSubscription) {
  fake_options_.network_status = false;
  auto b = Build();
  auto attempt = MustPrepare(*b);
  // No subscription is tried, so neither the subscribed nor the failed diagnostic appears.
  EXPECT_EQ(Codes(b->Diagnostics()), std::vector<std::string>{"pins_active"});
  ASSERT_FALSE(attempt->Abort(Context::Background()));
  // Once the attempt is finished, a further Abort or Release returns no error, so callers may
  // repeat either one.
  EXPECT_FALSE(attempt->Abort(Context::Background())) << "finished";
  EXPECT_FALSE(attempt->Release(Context::Background())) << "finished";
}

TEST_F(PrepareTest, AFailedReleaseCanBeRepeated) {
  auto b = Build();
  auto attempt = MustPrepare(*b);
  // Scripts a single failure, so the second Release below gets through.
  fake()->Script<FakeOp::kRelease>(MakeError("route delete refused"));
  Error err = attempt->Release(Context::Background());
  EXPECT_EQ(ErrorCodeOf(err), kCodeStopFailed);
  // The attempt and the file agree on the stage after the failure, and the second call carries on
  // from there to stopped and the deleted file.
  EXPECT_EQ(attempt->stage(), kStageReleasingPins);
  EXPECT_EQ(OnDisk()->stage, kStageReleasingPins);
  ASSERT_FALSE(attempt->Release(Context::Background()));
  EXPECT_FALSE(OnDisk());
  EXPECT_EQ(attempt->stage(), kStageStopped);
}

}  // namespace
}  // namespace vx::modernhotspot::testing
