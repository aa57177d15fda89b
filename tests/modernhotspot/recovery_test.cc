/*
 * Runs a backend's Recover and ResetJournal over a journal file and a fake platform, and checks
 * the platform calls, the stages journaled, the diagnostics and the errors. Where a leftover is
 * needed, Leave writes the journal bytes and sets the fake world before Recover or ResetJournal
 * runs, so the backend meets a state it did not create itself. The fixture owns what the steps
 * share: the fake, the recording journal and the file path. The two validators that guard recovery
 * are also called directly, without a backend.
 */
#include <gtest/gtest.h>

#include <thread>

#include "backend_fixture.h"

namespace vx::modernhotspot::testing {
namespace {

// Sets up the two halves of a leftover state, the file and the PC, and reads back the order of
// platform calls. A false Error means success, hence the many ASSERT_FALSE on calls that must
// work.
class RecoveryTest : public BackendTest {
 protected:
  // The PC as the journal's attempt left it: its pins held, the hotspot on
  // when `on`.
  void Leave(const Journal& j, bool on, std::string ssid = "vx-hotspot") {
    // Written straight to the path and not through journal_, so this stage does not appear in
    // journal_->writes(); those lists hold only what the backend itself journaled.
    vx::testing::WriteRaw(kJournalPath, EncodeJournal(j));
    FakeWorld w;
    // Each pin is tagged with the attempt id in the journal, the same id that the recovery's
    // Release request must carry.
    for (const RoutePin& p : j.owned.pins) w.pins.push_back({p, j.attempt_id});
    // With `on` false the world keeps its default state, which EachStage relies on being off:
    // those rows expect kStateOff at the end without a StopTethering.
    if (on) {
      w.state = kStateOn;
      w.ssid = std::move(ssid);
      // Both GUIDs come from the journal, so a hotspot left on matches its owner in everything but
      // the SSID a caller may change.
      w.public_profile_guid = j.owned.public_profile_guid;
      w.wifi_adapter_guid = j.owned.wifi_adapter_guid;
    }
    fake()->SetWorld(w);
  }

  // Call names in recorded order. Comparing the whole vector makes an extra, missing or reordered
  // call fail, not just a wrong count.
  std::vector<std::string> Ops() {
    std::vector<std::string> out;
    for (const FakeCall& c : fake()->Calls()) out.emplace_back(FakeOpName(c.op));
    return out;
  }
};

TEST_F(RecoveryTest, NoJournalNothingToDo) {
  auto b = Build();
  ASSERT_FALSE(b->Recover(Context::Background()));
  EXPECT_TRUE(b->Diagnostics().empty());
  EXPECT_TRUE(fake()->Calls().empty());
}

// The stage alone decides here: Leave still puts the journal's pins in the fake world, yet no
// Release is expected, because a stopped journal says that step was already done.
TEST_F(RecoveryTest, AStoppedJournalIsDeletedAlone) {
  Leave(JournalAt(kStageStopped), false);
  auto b = Build();
  ASSERT_FALSE(b->Recover(Context::Background()));
  EXPECT_FALSE(OnDisk());
  EXPECT_TRUE(fake()->Calls().empty());
  EXPECT_TRUE(b->Diagnostics().empty());
}

// Recover continues from the journaled stage. Where the hotspot is known to be off it only
// releases the pins; for modern_on and stopping it stops, confirms with Status, then releases; for
// modern_starting the start may or may not have happened, so Status is asked first and decides
// whether a stop is needed.
TEST_F(RecoveryTest, EachStage) {
  struct Case {
    EnumValue<StageTag> stage;
    bool on;
    std::vector<std::string> ops;
    std::vector<std::string> writes;
    const char* diagnostic;
  };
  // The tail of each path that has not yet begun its release. releasing_pins is journaled before
  // the platform call, so a release that fails leaves that stage on disk.
  const std::vector<std::string> release = {"releasing_pins", "stopped", "deleted"};
  // Takes `head` by value and appends the tail: then({"hotspot_off_pins_active"}) gives
  // hotspot_off_pins_active, releasing_pins, stopped, deleted.
  auto then = [&](std::vector<std::string> head) {
    head.insert(head.end(), release.begin(), release.end());
    return head;
  };
  // A stage already on disk is not written again: the releasing_pins row writes only stopped and
  // deleted, and the stopping row starts at hotspot_off_pins_active. modern_starting has two rows,
  // because the state Status finds changes the path but not the diagnostic.
  const Case cases[] = {
      {kStagePinsPrepared, false, {"Release"}, release, "recovered_pins_only"},
      {kStagePinsActive, false, {"Release"}, release, "recovered_pins_only"},
      {kStagePrepared, false, {"Release"}, release, "recovered_pins_only"},
      {kStageProfileResolved, false, {"Release"}, release, "recovered_pins_only"},
      {kStageHotspotOffPinsActive, false, {"Release"}, release, "recovered_pins_only"},
      {kStageReleasingPins, false, {"Release"}, {"stopped", "deleted"}, "recovered_pins_only"},
      {kStageModernOn,
       true,
       {"StopTethering", "Status", "Release"},
       then({"stopping", "hotspot_off_pins_active"}),
       "recovered"},
      {kStageStopping,
       true,
       {"StopTethering", "Status", "Release"},
       then({"hotspot_off_pins_active"}),
       "recovered"},
      {kStageModernStarting,
       true,
       {"Status", "StopTethering", "Status", "Release"},
       then({"stopping", "hotspot_off_pins_active"}),
       "recovered_starting"},
      {kStageModernStarting, false, {"Status", "Release"}, release, "recovered_starting"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.stage.text) + (c.on ? " on" : " off"));
    // Dropping the fake makes fake() provide a new one, so calls from the row before do not show
    // up in Ops(). The recorded writes are cleared for the same reason.
    fake_ = nullptr;
    journal_->ClearWrites();
    Leave(JournalAt(c.stage), c.on);
    auto b = Build();
    Error err = b->Recover(Context::Background());
    ASSERT_FALSE(err) << err.text();
    EXPECT_EQ(Ops(), c.ops);
    EXPECT_EQ(journal_->writes(), c.writes);
    EXPECT_FALSE(OnDisk());
    EXPECT_TRUE(fake()->world().pins.empty());
    EXPECT_EQ(fake()->world().state, kStateOff);
    auto ds = b->Diagnostics();
    // One diagnostic sums up a whole recovery, however many steps it took.
    ASSERT_EQ(ds.size(), 1u);
    EXPECT_EQ(ds[0].code.str(), c.diagnostic);
    EXPECT_EQ(ds[0].phase, kPhaseRecovery);
    EXPECT_EQ(ds[0].outcome, kOutcomeOk);
    // The recovery request carries the journal's identity and no secret.
    Request r = fake()->CallsOf(FakeOp::kRelease)[0].request;
    EXPECT_EQ(r.generation, 7u);
    EXPECT_EQ(r.attempt_id, kAttempt);
    EXPECT_EQ(r.pins, JournalAt(c.stage).owned.pins);
    EXPECT_TRUE(r.ssid.empty() && r.passphrase.empty());
  }
}

// A modern_starting journal does not tell whether the running hotspot came from that start. Unless
// the SSID, the adapter and the state prove it, Recover must fail and change nothing: not the
// file, not the pins, not the hotspot.
TEST_F(RecoveryTest, AStartingHotspotMustBeProvenOurs) {
  struct Case {
    const char* name;
    // Run inside the loop and not while the table is built, because it works on fake(), which the
    // loop replaces for each row.
    std::function<void()> leave;
    std::string cause;
  };
  const Case cases[] = {
      {"on with another SSID",
       [this] { Leave(JournalAt(kStageModernStarting), true, "someone-else"); },
       "modern_starting does not prove exact hotspot ownership"},
      {"on, the journal without a hash",
       [this] {
         Journal j = JournalAt(kStageModernStarting);
         // The hash is needed to compare SSIDs. Through Recover its absence is reported as an
         // invalid journal, not as the ownership refusal the validator gives when called directly.
         j.ssid_sha256.clear();
         Leave(j, true);
       },
       "modern hotspot journal SSID hash invalid"},
      {"in transition",
       [this] {
         Leave(JournalAt(kStageModernStarting), false);
         // Reads the world back and changes only the state, so the pins placed by Leave stay in
         // it.
         FakeWorld w = fake()->world();
         w.state = kStateStarting;
         fake()->SetWorld(w);
       },
       "modern_starting ownership unresolved: state=starting"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fake_ = nullptr;
    c.leave();
    // Taken before Build, so a change made by either the construction or the recovery would be
    // seen in the comparison below.
    const std::string before = *vx::testing::ReadFileIfAny(kJournalPath);
    const FakeWorld world = fake()->world();
    auto b = Build();
    Error err = b->Recover(Context::Background());
    const OpError* op = FirstOpError(err);
    ASSERT_NE(op, nullptr);
    EXPECT_EQ(op->code, kCodeRecoveryFailed);
    EXPECT_EQ(op->phase, kPhaseRecovery);
    EXPECT_EQ(op->cause.text(), c.cause);
    // Compares an optional with the old bytes, so a deleted file fails as well as a rewritten one.
    EXPECT_EQ(vx::testing::ReadFileIfAny(kJournalPath), before);
    EXPECT_EQ(fake()->world().state, world.state);
    EXPECT_EQ(fake()->world().pins.size(), world.pins.size());
    EXPECT_EQ(fake()->CountOf(FakeOp::kStopTethering), 0u);
    EXPECT_TRUE(b->Diagnostics().empty());
  }
}

// Each row starts from a request derived from a valid journal and breaks one thing. An expected
// text of "" means the request passes.
TEST(ValidateRecoveryRequestTest, Rules) {
  struct Case {
    const char* name;
    EnumValue<StageTag> stage;
    // Gets both objects because the attempt identity and the pins are read from the request, while
    // the profile identity a stage needs is read from the journal.
    std::function<void(Journal&, Request&)> change;
    std::string error;
  };
  const Case cases[] = {
      {"valid", kStageModernOn, [](Journal&, Request&) {}, ""},
      {"31 characters", kStageModernOn, [](Journal&, Request& r) { r.attempt_id.pop_back(); },
       "invalid recovery attempt identity"},
      {"not hex", kStageModernOn, [](Journal&, Request& r) { r.attempt_id.back() = 'x'; },
       "invalid recovery attempt identity"},
      {"upper-case hex", kStageModernOn,
       [](Journal&, Request& r) { r.attempt_id = "0123456789ABCDEF0123456789ABCDEF"; }, ""},
      {"generation 0", kStageModernOn, [](Journal&, Request& r) { r.generation = 0; },
       "invalid recovery attempt identity"},
      {"invalid pins", kStageModernOn, [](Journal&, Request& r) { r.pins[0].ip = "0.0.0.0"; },
       "invalid route pin IP"},
      {"pins without identity pass", kStageModernOn,
       [](Journal&, Request& r) { r.pins[0].interface_luid = 0; }, ""},
      {"stopping without the adapter", kStageStopping,
       [](Journal& j, Request&) { j.owned.wifi_adapter_guid.clear(); },
       "recovery stage lacks exact profile identity"},
      {"profile_resolved with a long GUID", kStageProfileResolved,
       [](Journal& j, Request&) { j.owned.tun_adapter_guid = std::string(257, 'g'); },
       "recovery stage lacks exact profile identity"},
      {"pins_active needs none", kStagePinsActive, [](Journal&, Request&) {}, ""},
      {"releasing_pins needs none", kStageReleasingPins,
       [](Journal& j, Request&) { j.owned = {.pins = j.owned.pins}; }, ""},
  };
  for (const Case& c : cases) {
    Journal j = JournalAt(c.stage);
    Request r = StopRequest(j);
    c.change(j, r);
    EXPECT_EQ(ValidateRecoveryRequest(j, r).text(), c.error) << c.name;
  }
}

// The unchanged snapshot passes first, so each refusal after it is due to the single thing that
// was altered.
TEST(ValidateStartingOwnershipProofTest, Rules) {
  Journal j = JournalAt(kStageModernStarting);
  Request r = StopRequest(j);
  Snapshot on{.operational_state = kStateOn,
              .ssid = "vx-hotspot",
              .public_profile_guid = "6f1d2c3b-0000-4000-8000-00000000a001",
              .wifi_adapter_guid = kWiFiGuid};
  EXPECT_FALSE(ValidateStartingOwnershipProof(&j, r, on));
  const std::string refused = "modern_starting does not prove exact hotspot ownership";
  EXPECT_EQ(ValidateStartingOwnershipProof(nullptr, r, on).text(), refused);
  Snapshot other = on;
  // Differs only in case. The SSID is matched through the hash in the journal, so it must be
  // identical byte for byte.
  other.ssid = "VX-hotspot";
  EXPECT_EQ(ValidateStartingOwnershipProof(&j, r, other).text(), refused);
  // Back to the good snapshot, so that changes do not add up and hide which one was refused.
  other = on;
  other.wifi_adapter_guid = "{x}";
  EXPECT_EQ(ValidateStartingOwnershipProof(&j, r, other).text(), refused);
  other = on;
  other.operational_state = kStateStarting;
  EXPECT_EQ(ValidateStartingOwnershipProof(&j, r, other).text(), refused);
  Journal no_hash = j;
  // An empty hash must refuse; it must not count as matching whatever SSID is running.
  no_hash.ssid_sha256.clear();
  EXPECT_EQ(ValidateStartingOwnershipProof(&no_hash, r, on).text(), refused);
}

// The file decodes but its attempt id has 31 digits. Recover stops at the validation, before the
// first platform call, so the hotspot stays on and the file stays for a later decision.
TEST_F(RecoveryTest, AnInvalidJournalIsLeftAlone) {
  Journal j = JournalAt(kStageModernOn);
  j.attempt_id.pop_back();
  Leave(j, true);
  auto b = Build();
  Error err = b->Recover(Context::Background());
  EXPECT_EQ(ErrorCodeOf(err), kCodeRecoveryFailed);
  EXPECT_EQ(FirstOpError(err)->cause.text(), "modern hotspot journal identity invalid");
  EXPECT_TRUE(vx::testing::ReadFileIfAny(kJournalPath));
  EXPECT_TRUE(fake()->Calls().empty());
  EXPECT_EQ(fake()->world().state, kStateOn);
}

TEST_F(RecoveryTest, AFailedStepIsResumedByTheNextRecover) {
  Leave(JournalAt(kStageHotspotOffPinsActive), false);
  // The scripted error serves one call only, so the second Recover below meets a Release that
  // works.
  fake()->Script<FakeOp::kRelease>(MakeError("route delete refused"));
  auto b = Build();
  Error err = b->Recover(Context::Background());
  EXPECT_EQ(ErrorCodeOf(err), kCodeRecoveryFailed);
  // The cause is the step's own error.
  const OpError* step = FirstOpError(FirstOpError(err)->cause);
  ASSERT_NE(step, nullptr);
  EXPECT_EQ(step->code, kCodeStopFailed);
  EXPECT_EQ(OnDisk()->stage, kStageReleasingPins);
  EXPECT_TRUE(b->Diagnostics().empty());

  // Cleared so the next list shows just the resumed part: releasing_pins is not journaled a second
  // time. The same backend is used, which also shows that a failed recovery does not keep it busy.
  journal_->ClearWrites();
  ASSERT_FALSE(b->Recover(Context::Background()));
  EXPECT_EQ(journal_->writes(), (std::vector<std::string>{"stopped", "deleted"}));
  EXPECT_FALSE(OnDisk());
}

// Both a running session and a merely prepared attempt own the journal, so Recover must refuse in
// either case; with a session running, ResetJournal must too.
TEST_F(RecoveryTest, RefusedWhileTheBackendIsBusy) {
  auto b = Build();
  Hotspot h = StartHotspot(*b);
  ASSERT_FALSE(h.started.error);
  const std::string before = *vx::testing::ReadFileIfAny(kJournalPath);
  Error busy = b->Recover(Context::Background());
  EXPECT_EQ(ErrorCodeOf(busy), kCodeAttemptActive);
  EXPECT_EQ(FirstOpError(busy)->phase, kPhaseRecovery);
  EXPECT_EQ(ErrorCodeOf(b->ResetJournal(Context::Background())), kCodeAttemptActive);
  EXPECT_EQ(vx::testing::ReadFileIfAny(kJournalPath), before);
  // Stop first, then release: this order frees the backend, and without it the Prepare below would
  // be refused as well.
  ASSERT_FALSE(h.started.session->StopTethering(Context::Background()));
  ASSERT_FALSE(h.started.session->Release(Context::Background()));

  auto attempt = MustPrepare(*b);
  EXPECT_EQ(ErrorCodeOf(b->Recover(Context::Background())), kCodeAttemptActive);
  ASSERT_FALSE(attempt->Release(Context::Background()));
}

TEST_F(RecoveryTest, OneRecoverAtATime) {
  Leave(JournalAt(kStagePinsActive), false);
  auto hold = fake()->HoldNext(FakeOp::kRelease, HoldMode::kUntilReleased);
  auto b = Build();
  Error first;
  std::jthread recovering([&] { first = b->Recover(Context::Background()); });
  // Ensures the first Recover is already inside Release. Without this wait the second call might
  // get in first and the refusal would hit the wrong one.
  ASSERT_TRUE(hold->WaitEntered(kPatience));
  EXPECT_EQ(ErrorCodeOf(b->Recover(Context::Background())), kCodeAttemptActive);
  EXPECT_EQ(ErrorCodeOf(b->Prepare(Context::Background(), TwoEndpoints()).error()),
            kCodeAttemptActive);
  // Must come before the join, since the held Release would otherwise never return. `first` is
  // read only after the join, when the thread can no longer write it.
  hold->Release();
  recovering.join();
  EXPECT_FALSE(first) << first.text();
  EXPECT_FALSE(b->Recover(Context::Background())) << "nothing left";
}

// A closed backend refuses with the same code as a busy one.
TEST_F(RecoveryTest, RefusedAfterClose) {
  auto b = Build();
  ASSERT_FALSE(b->Close());
  EXPECT_EQ(ErrorCodeOf(b->Recover(Context::Background())), kCodeAttemptActive);
  EXPECT_EQ(ErrorCodeOf(b->Prepare(Context::Background(), TwoEndpoints()).error()),
            kCodeAttemptActive);
}

// Unlike Recover, a reset asks for no proof and stops nothing: with the same journal and a hotspot
// that is on, it only removes the pins and the file.
TEST_F(RecoveryTest, ResetRemovesThePinsAndTheFile) {
  Leave(JournalAt(kStageModernStarting), true);
  auto b = Build();
  ASSERT_FALSE(b->ResetJournal(Context::Background()));
  EXPECT_FALSE(OnDisk());
  EXPECT_TRUE(fake()->world().pins.empty());
  EXPECT_EQ(fake()->world().state, kStateOn) << "the hotspot is never touched";
  EXPECT_EQ(fake()->CountOf(FakeOp::kStopTethering), 0u);
  EXPECT_FALSE(b->ResetJournal(Context::Background())) << "no journal";
}

// Three resets in a row on one backend: the release fails, the journal cannot be read, and both
// the release and the delete fail.
TEST_F(RecoveryTest, ResetDeletesTheFileWhateverTheReleaseGave) {
  Leave(JournalAt(kStagePinsActive), false);
  fake()->Script<FakeOp::kRelease>(MakeError("route owned by another attempt"));
  auto b = Build();
  Error err = b->ResetJournal(Context::Background());
  EXPECT_EQ(err.text(), "route owned by another attempt");
  EXPECT_FALSE(OnDisk());

  vx::testing::WriteRaw(kJournalPath, "{unreadable");
  // Counted just before, because the reset above already made a Release call.
  size_t releases = fake()->CountOf(FakeOp::kRelease);
  ASSERT_FALSE(b->ResetJournal(Context::Background()));
  EXPECT_FALSE(vx::testing::ReadFileIfAny(kJournalPath));
  EXPECT_EQ(fake()->CountOf(FakeOp::kRelease), releases) << "an unreadable journal is only deleted";

  Leave(JournalAt(kStagePinsActive), false);
  journal_->Fail("force delete");
  fake()->Script<FakeOp::kRelease>(MakeError("release failed"));
  err = b->ResetJournal(Context::Background());
  // Neither failure hides the other: the texts are joined by a newline, the delete failure first.
  EXPECT_EQ(err.text(), "injected force delete failure\nrelease failed");
}

}  // namespace
}  // namespace vx::modernhotspot::testing
