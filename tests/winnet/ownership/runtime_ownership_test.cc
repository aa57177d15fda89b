// One legacy attempt's ownership steps: what prepare refuses before it
// reads or probes anything, the conflict gate it runs, each transition in
// its only order, the bypass router's check, and the clear.
#include "winnet/ownership/runtime_ownership.h"

#include <gtest/gtest.h>

#include "winnet/bypass/bypass_codes.h"
#include "winnet/journals/journal_fixture.h"

namespace vx::winnet {
namespace {

using testing::WritePrivateRaw;
using vx::testing::ReadFileIfAny;
using vx::testing::WriteRaw;

// Walks the runtime ownership journal through its stages and checks what each step refuses. An
// attempt goes from prepared to hotspot_starting to hotspot_owned, and a sharing attempt goes on
// to ics_starting and ics_owned. The steps share no object: the journal file at this path carries
// the stage from one call to the next. The fixture adds a gate that counts its runs, which shows
// whether a refusal came before or after the conflict probe.
constexpr const char* kPath = "C:\\ProgramData\\VivuZaruvuVeDa\\runtime-ownership.json";
constexpr const char* kPublic = "{6B29FC40-CA47-1067-B31D-00DD010662DA}";
constexpr const char* kPrivate = "{11111111-2222-3333-4444-555555555555}";

class RuntimeOwnershipTest : public vx::testing::SimMachineTest {
 protected:
  // The answer is captured by value and the counter through this, so the returned gate must not
  // outlive the fixture.
  ConflictGate CountingGate(Error answer = {}) {
    return [this, answer](const Context&) {
      ++gate_runs_;
      return answer;
    };
  }
  Error Prepare(std::string_view ssid, bool use_ics = false) {
    return PrepareRuntimeOwnership(Context::Background(), ssid, use_ics, CountingGate());
  }
  // Gives the load error's text when there is no journal, so a failed comparison shows why the
  // stage could not be read.
  std::string Stage() {
    auto loaded = LoadRuntimeOwnershipJournal();
    return loaded.journal ? loaded.journal->stage : loaded.error.text();
  }
  int gate_runs_ = 0;
};

TEST_F(RuntimeOwnershipTest, ABadSSIDIsRefusedBeforeAnythingIsReadOrProbed) {
  WriteRaw(kPath, "not json");
  // One byte over the limit of 32, only blanks, and empty. The corrupt file written above would
  // give another error if it were read first.
  for (std::string ssid : {std::string(33, 'x'), std::string("   "), std::string()}) {
    EXPECT_EQ(Prepare(ssid).text(), "runtime ownership: invalid SSID");
  }
  // 33 bytes though 11 characters.
  EXPECT_EQ(Prepare("网络网络网络网络网络网").text(), "runtime ownership: invalid SSID");
  EXPECT_EQ(gate_runs_, 0);
  // The corrupt file blocks a valid SSID, and stays.
  EXPECT_EQ(Prepare(std::string(32, 'x')).text().rfind("runtime ownership journal 损坏: ", 0), 0u);
  // The refusal must leave the damaged file as it was, since it may be the only trace of an
  // earlier attempt.
  EXPECT_EQ(ReadFileIfAny(kPath), "not json");
  EXPECT_EQ(gate_runs_, 0);
}

TEST_F(RuntimeOwnershipTest, AJournalThereRefusesWithoutTheGate) {
  ASSERT_FALSE(Prepare("VX-Quest"));
  EXPECT_EQ(gate_runs_, 1);
  ASSERT_FALSE(MarkRuntimeHotspotStarting());
  // The gate count stays at 1: the journal found at load time ends the call before a second probe.
  EXPECT_EQ(Prepare("VX-Quest").text(), "runtime ownership journal 已存在，必须先恢复");
  EXPECT_EQ(gate_runs_, 1);
}

TEST_F(RuntimeOwnershipTest, TheGatesRefusalAndAnEndedContextCreateNothing) {
  Error refusal = MakeError("runtime conflict check failed: reason=udp_67");
  // SameAs asks for the gate's own error, not a new one with the same text.
  EXPECT_TRUE(PrepareRuntimeOwnership(Context::Background(), "VX", false, CountingGate(refusal))
                  .SameAs(refusal));
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  // The counting gate ignores its context and answers success, so the preparation itself must
  // notice the cancellation.
  EXPECT_TRUE(Is(PrepareRuntimeOwnership(ctx, "VX", false, CountingGate()), ContextCanceled()));
  EXPECT_EQ(ReadFileIfAny(kPath), std::nullopt);
}

TEST_F(RuntimeOwnershipTest, TheBypassAttemptWalksToHotspotOwned) {
  ASSERT_FALSE(Prepare("VX-Quest"));
  // A refused step must leave the stage alone; the move to hotspot_starting below still succeeds
  // from prepared.
  EXPECT_EQ(MarkRuntimeHotspotOwned(7).text(), "invalid hotspot_owned transition from prepared");
  // Index 0 is refused for itself even though the stage is wrong too, so the argument is checked
  // before the transition.
  EXPECT_EQ(MarkRuntimeHotspotOwned(0).text(), "runtime ownership: invalid hotspot ifIndex");
  ASSERT_FALSE(MarkRuntimeHotspotStarting());
  EXPECT_EQ(MarkRuntimeHotspotStarting().text(),
            "invalid hotspot_starting transition from hotspot_starting");
  ASSERT_FALSE(MarkRuntimeHotspotOwned(7));
  EXPECT_EQ(Stage(), "hotspot_owned");
  // This attempt was prepared without sharing, so hotspot_owned is its last stage and the step to
  // ics_starting is closed.
  EXPECT_EQ(MarkRuntimeICSStarting(kPublic, kPrivate).text(),
            "invalid ics_starting transition from hotspot_owned");
  EXPECT_FALSE(RequireRuntimeHotspotOwnership(7));
  // Being at the right stage is not enough: the index must equal the recorded 7.
  EXPECT_EQ(RequireRuntimeHotspotOwnership(8).text(), "bypass:OWNERSHIP_STAGE");
}

TEST_F(RuntimeOwnershipTest, TheSharingAttemptWalksToIcsOwned) {
  ASSERT_FALSE(Prepare("VX-Quest", true));
  ASSERT_FALSE(MarkRuntimeHotspotStarting());
  ASSERT_FALSE(MarkRuntimeHotspotOwned(7));
  // The bypass router refuses an attempt that shares.
  EXPECT_EQ(RequireRuntimeHotspotOwnership(7).text(), "bypass:OWNERSHIP_STAGE");
  EXPECT_EQ(MarkRuntimeICSOwned().text(), "invalid ics_owned transition from hotspot_owned");
  // Both arguments are the same GUID, once with braces and capitals and once without, so the pair
  // is refused as not distinct.
  EXPECT_EQ(MarkRuntimeICSStarting("{6B29FC40-CA47-1067-B31D-00DD010662DA}",
                                   "6b29fc40-ca47-1067-b31d-00dd010662da")
                .text(),
            "runtime ownership: invalid ICS GUIDs");
  ASSERT_FALSE(MarkRuntimeICSStarting(kPublic, kPrivate));
  ASSERT_FALSE(MarkRuntimeICSOwned());
  auto loaded = LoadRuntimeOwnershipJournal();
  ASSERT_TRUE(loaded.journal);
  EXPECT_EQ(loaded.journal->stage, "ics_owned");
  // The braces and capitals survive, so the journal stores the caller's spelling and not the
  // normal form.
  EXPECT_EQ(loaded.journal->public_guid, kPublic);  // as passed
  EXPECT_EQ(loaded.journal->private_guid, kPrivate);
  EXPECT_EQ(loaded.journal->hotspot_if_index, 7u);
}

TEST_F(RuntimeOwnershipTest, TransitionsNeedAJournal) {
  EXPECT_EQ(MarkRuntimeHotspotStarting().text(), "runtime ownership journal 缺失");
  // The router check gives one code for a missing journal and for one that cannot be parsed, and
  // another for a wrong stage.
  EXPECT_EQ(RequireRuntimeHotspotOwnership(7).text(), "bypass:OWNERSHIP_JOURNAL");
  WriteRaw(kPath, "{");
  EXPECT_EQ(RequireRuntimeHotspotOwnership(7).text(), "bypass:OWNERSHIP_JOURNAL");
}

TEST_F(RuntimeOwnershipTest, ClearIsRepeatable) {
  ASSERT_FALSE(Prepare("VX-Quest"));
  EXPECT_FALSE(ClearRuntimeOwnership());
  // Clearing a journal that is already gone counts as success, so a cleanup can run again after
  // being interrupted.
  EXPECT_FALSE(ClearRuntimeOwnership());
  EXPECT_EQ(ReadFileIfAny(kPath), std::nullopt);
  // Nothing temporary is left beside it.
  EXPECT_TRUE(vx::testing::DataFolderNames().empty());
}

TEST_F(RuntimeOwnershipTest, ACreateNeverOverwritesAJournalThatAppeared) {
  // Another writer's journal shows up after the load, before the create.
  ConflictGate racing = [](const Context&) {
    // The gate runs between the load and the create, which makes it the place to stage a competing
    // writer.
    WritePrivateRaw(kPath, "theirs");
    return Error();
  };
  Error err = PrepareRuntimeOwnership(Context::Background(), "VX", false, racing);
  // The text lacks the advice to recover first that the load-time refusal gives, which shows that
  // the create itself met the file.
  EXPECT_EQ(err.text(), "runtime ownership journal 已存在");
  EXPECT_EQ(ReadFileIfAny(kPath), "theirs");
}

}  // namespace
}  // namespace vx::winnet
