// The TUN journal of the dataplane start: written before the adapter, the
// adapter made with its GUID, removed once the instance closed and nothing
// of its adapter is left, and a dead run's journal read as a collision
// that the stale-TUN cleanup clears before the next attempt.
#include "engine/tun_claim.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "base/journal_file.h"
#include "dataplane_fixture.h"
#include "engine/start_errors.h"
#include "support/data_folder.h"
#include "win/errors.h"
#include "win/sim/core/testing.h"
#include "win/wintun.h"
#include "winnet/network_guid.h"
#include "winprivate/secure_admin_system_path.h"

namespace vx::engine {
namespace {

using ::testing::StartsWith;

// Checks that a TUN adapter and its journal on disk stay in step through start, failure, shutdown
// and a killed run. `ClaimTunAdapter` writes the journal with a fresh GUID, the engine hands that
// GUID to the dataplane library, and `ReleaseTunAdapterClaim` removes the journal afterwards. The
// `DataplaneTest` cases run this through a whole engine, while `TunClaimReleaseTest` calls claim
// and release directly. The journal on disk links the runs: while one is there, a new claim is
// refused.
constexpr const char* kJournalPath = "C:\\ProgramData\\VivuZaruvuVeDa\\tun-adapter-state.json";

std::optional<winnet::TunAdapterJournal> Journal() {
  // A journal that does not exist is not an error and gives an empty optional; a failed load fails
  // the test here.
  winnet::LoadedTunAdapterJournal loaded = winnet::LoadTunAdapterJournal();
  EXPECT_FALSE(loaded.error) << loaded.error.text();
  return loaded.journal;
}

std::string GuidOf(std::string_view name) {
  auto a = winnet::FindAdapter(name);
  // An adapter that is not found gives an empty string, so comparing it with a journal's GUID
  // fails cleanly.
  return a.ok() ? winnet::NormalizeNetworkGUID(a->guid) : "";
}

// What a killed run leaves: its journal and (when `with_adapter`) its
// adapter, which stays because no one closes it.
winnet::TunAdapterJournal LeaveDeadRun(bool with_adapter) {
  // The claim is never released, so its journal is still there for the next start to run into.
  auto claim = ClaimTunAdapter(std::chrono::system_clock::now());
  EXPECT_TRUE(claim.ok()) << claim.error().text();
  if (with_adapter) {
    auto adapter = win::WintunCreateAdapter("vudud", "vx", &claim->guid);
    EXPECT_EQ(adapter.error, 0u);
  }
  return claim->journal;
}

// The same GUID must show up in three places: the journal, the adapter on the machine and the
// options the library received. If they differed, the journal would name an adapter that is not
// the engine's.
TEST_F(DataplaneTest, TheAdapterHasTheJournalsGUIDAndTheJournalGoesWithIt) {
  auto engine = Make(DataplaneOptions());
  ASSERT_FALSE(engine->StartPreparedContext(Context(), PrepareDirect(*engine)));
  std::optional<winnet::TunAdapterJournal> journal = Journal();
  ASSERT_TRUE(journal);
  EXPECT_EQ(journal->tun_guid, GuidOf("vudud"));
  EXPECT_TRUE(journal->CleanupAuthority().Valid());
  ASSERT_EQ(library_->created().size(), 1u);
  ASSERT_TRUE(library_->created()[0].inbounds[0].requested_guid);
  EXPECT_EQ(winnet::NetworkGUIDText(*library_->created()[0].inbounds[0].requested_guid),
            journal->tun_guid);

  ASSERT_FALSE(engine->Down());
  EXPECT_FALSE(HasTun());
  EXPECT_FALSE(Journal());
}

TEST_F(DataplaneTest, OnlyTheFirstTunInboundIsJournaled) {
  auto engine = Make(DataplaneOptions());
  ASSERT_FALSE(
      engine->StartPreparedContext(Context(), PrepareDirect(*engine, DataplaneDocument(api_, 2))));
  ASSERT_EQ(library_->created().size(), 1u);
  EXPECT_TRUE(library_->created()[0].inbounds[0].requested_guid);
  // The second inbound gets no requested GUID, because the journal has room for one and the
  // cleanup goes by it.
  EXPECT_FALSE(library_->created()[0].inbounds[1].requested_guid);
  ASSERT_TRUE(Journal());
  EXPECT_EQ(Journal()->tun_guid, GuidOf("vudud"));
  ASSERT_FALSE(engine->Down());
  EXPECT_FALSE(Journal());
}

TEST_F(DataplaneTest, AJournalThatCannotBeWrittenStopsTheStartBeforeAnyAdapter) {
  // The fault hits the temporary file the journal is first written to, so nothing ever appears
  // under the journal's own name.
  win::sim::InjectFault({.function = "CreateFileW",
                         .argument = JournalTempPath(kJournalPath),
                         .error = win::ERROR_ACCESS_DENIED});
  auto engine = Make(DataplaneOptions());
  Error err = engine->StartPreparedContext(Context(), PrepareDirect(*engine));
  EXPECT_EQ(CodeOf(err), kCodeEngineLocal);
  EXPECT_THAT(err.text(), StartsWith("写入 TUN 适配器 journal 失败: "));
  EXPECT_TRUE(IsWin32(err, win::ERROR_ACCESS_DENIED)) << err.text();
  auto span = EventsOf(*engine, "core_start");
  ASSERT_EQ(span.size(), 1u);
  // The span has its own, finer code, while the returned error has the general engine code.
  EXPECT_EQ(span[0].error_code, "tun_journal");
  EXPECT_TRUE(library_->created().empty());
  EXPECT_FALSE(HasTun());
  EXPECT_TRUE(vx::testing::DataFolderNames().count("tun-adapter-state.json") == 0);
  EXPECT_EQ(engine->Status().state, kStateError);
}

TEST_F(DataplaneTest, EveryFailedAttemptTakesItsJournalAlong) {
  // Two collisions made up by the driver, then a start that fails for good.
  win::sim::InjectFault({.function = "WintunCreateAdapter", .error = 183, .count = 2});
  library_->FailStarts({"", "", "router: boom"});
  auto engine = Make(DataplaneOptions());
  Error err = engine->StartPreparedContext(Context(), PrepareDirect(*engine));
  EXPECT_EQ(CodeOf(err), kCodeEngineLocal);
  // Two collisions give two retries and so three instances. The third failure is not a collision
  // and ends the start.
  EXPECT_EQ(EventsOf(*engine, "tun_retry").size(), 2u);
  EXPECT_EQ(library_->created().size(), 3u);
  EXPECT_FALSE(HasTun());
  // A journal left by any attempt would have stopped the next one at its claim, before an instance
  // was created.
  EXPECT_FALSE(Journal());
}

struct DeadRunCase {
  const char* name;
  // False stands for a run killed between writing its journal and making its adapter; the next
  // start has to recover from that as well.
  bool adapter_left;
};

class DeadRunTest : public DataplaneTest, public ::testing::WithParamInterface<DeadRunCase> {};

TEST_P(DeadRunTest, TheNextStartClearsWhatTheJournalNamesAndRetriesOnce) {
  const winnet::TunAdapterJournal dead = LeaveDeadRun(GetParam().adapter_left);
  auto engine = Make(DataplaneOptions());
  Error err = engine->StartPreparedContext(Context(), PrepareDirect(*engine));
  ASSERT_FALSE(err) << err.text();

  auto retry = EventsOf(*engine, "tun_retry");
  ASSERT_EQ(retry.size(), 1u);
  EXPECT_EQ(retry[0].error_code, "tun_conflict");
  EXPECT_EQ(retry[0].error_msg, "tun adapter journal already exists");
  // One collision costs one wait of three seconds. The engine's waits are recorded, so the exact
  // list can be compared.
  EXPECT_EQ(Waits(), (std::vector<SteadyDuration>{std::chrono::seconds(3)}));
  EXPECT_EQ(library_->created().size(), 1u) << "the first attempt stopped at its journal";
  std::optional<winnet::TunAdapterJournal> now = Journal();
  ASSERT_TRUE(now);
  // A new attempt identifier shows that the dead journal was replaced and not taken over.
  EXPECT_NE(now->cleanup_attempt_id, dead.cleanup_attempt_id);
  EXPECT_EQ(now->tun_guid, GuidOf("vudud"));
  // The dead GUID is normalized first, so a mere difference in spelling cannot pass for a new
  // GUID.
  EXPECT_NE(now->tun_guid, winnet::NormalizeNetworkGUID(dead.tun_guid));
  ASSERT_FALSE(engine->Down());
  EXPECT_FALSE(HasTun());
  EXPECT_FALSE(Journal());
}

INSTANTIATE_TEST_SUITE_P(DeadRuns, DeadRunTest,
                         ::testing::Values(DeadRunCase{"KilledBeforeItsAdapter", false},
                                           DeadRunCase{"KilledWithItsAdapter", true}),
                         [](const auto& p) { return std::string(p.param.name); });

class TunClaimReleaseTest : public testing::SimMachineTest {
 protected:
  void SetUp() override { win::sim::MakeLaptop(); }
};

// Release reports nothing back, so each step looks at the journal itself. Every condition is
// broken in turn while the others hold, and only the last release may remove the file.
TEST_F(TunClaimReleaseTest, TheJournalStaysUnlessItIsTheClaimsAndNothingOfItsAdapterIsListed) {
  auto claim = ClaimTunAdapter(std::chrono::system_clock::now());
  ASSERT_TRUE(claim.ok()) << claim.error().text();

  // The adapter is still there (a close that did not remove it).
  auto adapter = win::WintunCreateAdapter("vudud", "vx", &claim->guid);
  ASSERT_EQ(adapter.error, 0u);
  ReleaseTunAdapterClaim(*claim);
  EXPECT_TRUE(Journal());
  // Closed here so that the next step is held back by the failed listing alone.
  win::WintunCloseAdapter(adapter.value);

  // The adapters cannot be listed: the journal may be the only proof.
  win::sim::InjectFault(
      {.function = "GetAdaptersAddresses", .error = win::ERROR_NOT_ENOUGH_MEMORY, .count = -1});
  // The fault has no limit on its count, so listing again within the release would fail too, until
  // the faults are cleared.
  ReleaseTunAdapterClaim(*claim);
  win::sim::ClearFaults();
  EXPECT_TRUE(Journal());

  // Another claim's journal is not this one's to remove.
  TunAdapterClaim other = *claim;
  // Only the attempt identifier differs and the GUID stays the same, so a matching GUID is not
  // enough to remove a journal.
  other.journal.cleanup_attempt_id = std::string(32, 'e');
  ReleaseTunAdapterClaim(other);
  EXPECT_TRUE(Journal());

  ReleaseTunAdapterClaim(*claim);
  EXPECT_FALSE(Journal());
  // A second release must do no harm, since the journal may already be gone when it runs.
  ReleaseTunAdapterClaim(*claim);  // already gone
  EXPECT_FALSE(Journal());
}

// Private state written later protects the data folder with a list that
// passes nothing on; the journal must stay readable all the same.
TEST_F(TunClaimReleaseTest, TheJournalOutlivesTheDataFoldersProtection) {
  auto claim = ClaimTunAdapter(std::chrono::system_clock::now());
  ASSERT_TRUE(claim.ok()) << claim.error().text();
  // The folder is secured after the journal was written, the order in which the journal could lose
  // access rights it had inherited.
  ASSERT_FALSE(winprivate::SecureAdminSystemPath(vx::testing::kDataFolder));
  EXPECT_EQ(Journal(), claim->journal);
  ReleaseTunAdapterClaim(*claim);
  EXPECT_FALSE(Journal());
}

TEST_F(TunClaimReleaseTest, AClaimNeverOverwritesAJournalThere) {
  auto first = ClaimTunAdapter(std::chrono::system_clock::now());
  ASSERT_TRUE(first.ok()) << first.error().text();
  auto second = ClaimTunAdapter(std::chrono::system_clock::now());
  ASSERT_FALSE(second.ok());
  EXPECT_TRUE(HasCode(second.error(), winnet::kTunJournalExists));
  // The refusal must also count as an adapter conflict, because that is what leads a start to
  // clean up and retry instead of failing for good.
  EXPECT_TRUE(IsTunAdapterConflict(second.error()));
  // The whole journal is compared, so a partial overwrite by the refused claim would show as well.
  EXPECT_EQ(Journal(), first->journal);
}

}  // namespace
}  // namespace vx::engine
