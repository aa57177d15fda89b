/*
 * Exercises the file-backed journal store against a simulated Windows file system, checking both
 * the error texts and the bytes left on disk. Most cases plant a journal at some stage, call the
 * store, then compare the file with its earlier contents, since a refused or failed change must
 * leave it as it was. A journal moves through its stages by Transition, except that ResolveProfile
 * alone takes it from pins_active to profile_resolved, because that step needs the identity. Calls
 * name the generation they mean, and one that does not match the file is refused. The last cases
 * cover access rights, the size limit and failed renames.
 */
#include "modernhotspot/file_journal_store.h"

#include <gtest/gtest.h>

#include <chrono>
#include <set>

#include "journal_samples.h"
#include "win/sim/core/testing.h"
#include "win/sim/files/files_testing.h"

namespace vx::modernhotspot::testing {
namespace {

using vx::testing::DataFolderNames;
using vx::testing::kDataFolder;

// Must be later than the sample journals' update time, because the store keeps whichever time is
// later and the cases expect to see this one.
const WallTime kLater = T("2025-03-01T11:00:00.25Z");

TEST(FileJournalStoreNewTest, PathIsTrimmedAndCleaned) {
  // A path of blanks alone is trimmed to nothing and refused, so the store never gets an empty
  // file name.
  EXPECT_EQ(NewFileJournalStore("  \t").error().text(), "empty journal path");
  auto store = NewFileJournalStore(" C:\\ProgramData\\.\\VivuZaruvuVeDa\\x\\..\\j.json ");
  ASSERT_TRUE(store.ok());
  EXPECT_EQ((*store)->path(), "C:\\ProgramData\\VivuZaruvuVeDa\\j.json");
}

// The stages a journal may be planted at, as the table names them.
std::string TransitionOutcome(EnumValue<StageTag> from, EnumValue<StageTag> to) {
  // Must come before the table check: no stage is listed as leading to itself, so ValidTransition
  // is false for equal stages, yet Transition accepts them as a no-op.
  if (from == to) return "same";
  if (!ValidTransition(from, to)) {
    return std::string("invalid journal transition ") + std::string(from.text) + " -> " +
           std::string(to.text);
  }
  // A bare stage change never fills the identity.
  if (from == kStagePinsActive && to == kStageProfileResolved) {
    return "profile_resolved journal missing exact identity";
  }
  // An empty text stands for a move that succeeds and is written.
  return "";
}

TEST_F(JournalStoreTest, EveryPairOfStagesThroughTransition) {
  // Written out by hand instead of derived from ValidTransition, so a change to the rules must be
  // made here too. Nothing leaves stopped, and it is reached only from releasing_pins; modern_on
  // can go only to stopping, so a running hotspot cannot skip to releasing its pins.
  const std::set<std::pair<std::string_view, std::string_view>> allowed = {
      {"pins_prepared", "pins_active"},
      {"pins_prepared", "releasing_pins"},
      {"pins_active", "profile_resolved"},
      {"pins_active", "releasing_pins"},
      {"profile_resolved", "modern_starting"},
      {"profile_resolved", "releasing_pins"},
      {"prepared", "modern_starting"},
      {"prepared", "releasing_pins"},
      {"modern_starting", "modern_on"},
      {"modern_starting", "hotspot_off_pins_active"},
      {"modern_starting", "releasing_pins"},
      {"modern_starting", "stopping"},
      {"modern_on", "stopping"},
      {"stopping", "hotspot_off_pins_active"},
      {"hotspot_off_pins_active", "releasing_pins"},
      {"releasing_pins", "stopped"},
  };
  for (auto from : kStages) {
    for (auto to : kStages) {
      SCOPED_TRACE(std::string(from.text) + " -> " + std::string(to.text));
      EXPECT_EQ(ValidTransition(from, to), allowed.contains({from.text, to.text}));
      // Planted anew for each pair, so no pair starts from what the one before it left behind.
      Plant(JournalAt(from));
      const std::string before = *FileBytes();
      auto moved = store_->Transition(7, to, kLater);
      std::string expected = TransitionOutcome(from, to);
      if (expected == "same") {
        ASSERT_TRUE(moved.ok()) << moved.error().text();
        // Repeating the current stage succeeds without a write: the bytes stay the same and the
        // update time does not move to kLater.
        EXPECT_EQ(*FileBytes(), before);
        EXPECT_EQ(moved->updated_at, JournalAt(from).updated_at);
      } else if (expected.empty()) {
        ASSERT_TRUE(moved.ok()) << moved.error().text();
        EXPECT_EQ(moved->stage, to);
        EXPECT_EQ(moved->updated_at, kLater);
        // Reading the file back shows that the journal handed to the caller is the one on disk.
        auto loaded = store_->Load();
        ASSERT_TRUE(loaded.ok());
        EXPECT_EQ(**loaded, *moved);
      } else {
        ASSERT_FALSE(moved.ok());
        EXPECT_EQ(moved.error().text(), expected);
        EXPECT_EQ(*FileBytes(), before);
      }
    }
  }
}

TEST_F(JournalStoreTest, TransitionRefusals) {
  EXPECT_EQ(store_->Transition(7, kStagePinsActive, kLater).error().text(),
            "modern hotspot journal missing");
  Plant(JournalAt(kStagePinsPrepared));
  const std::string before = *FileBytes();
  // The stage change itself is allowed here, so only the generation, 8 against the planted 7, can
  // cause the refusal.
  EXPECT_EQ(store_->Transition(8, kStagePinsActive, kLater).error().text(),
            "modern hotspot journal generation mismatch");
  EXPECT_EQ(*FileBytes(), before);
  PlantText("{broken");
  EXPECT_TRUE(store_->Transition(7, kStagePinsActive, kLater)
                  .error()
                  .text()
                  .starts_with("modern hotspot journal corrupt:"));
  // A journal that cannot be read is reported and left as found, not replaced by a new one.
  EXPECT_EQ(*FileBytes(), "{broken");
}

// The update time never runs backwards: when the clock gives an earlier time, the stage still
// moves but the stored time is kept. Both ways of changing a journal, Transition and
// ResolveProfile, must follow this.
TEST_F(JournalStoreTest, AClockSetBackKeepsTheLaterTime) {
  Journal j = JournalAt(kStagePinsPrepared);
  Plant(j);
  const WallTime earlier = *j.created_at - std::chrono::hours(24);
  auto moved = store_->Transition(7, kStagePinsActive, earlier);
  ASSERT_TRUE(moved.ok()) << moved.error().text();
  EXPECT_EQ(moved->updated_at, j.updated_at);
  // This journal serves only to carry the artifacts. Its single pin is the one in the planted
  // journal, as ResolveProfile refuses a different set.
  Journal resolved_owned{.owned = {kTunGuid, kTunGuid, kWiFiGuid, {SamplePin()}}};
  auto resolved = store_->ResolveProfile(7, resolved_owned.owned, HashSSID("vx-hotspot"), earlier);
  ASSERT_TRUE(resolved.ok()) << resolved.error().text();
  EXPECT_EQ(resolved->updated_at, j.updated_at);
  // Time goes on from the kept time once the clock is right again.
  auto started = store_->Transition(7, kStageModernStarting, kLater);
  ASSERT_TRUE(started.ok());
  EXPECT_EQ(started->updated_at, kLater);
}

TEST_F(JournalStoreTest, ResolveProfile) {
  RoutePin second = SamplePin("192.0.2.11");
  Journal j = JournalAt(kStagePinsActive);
  j.owned.pins = {SamplePin(), second};
  Plant(j);
  // One pin fewer than the journal owns; the next try has the right number but a different
  // address, so comparing counts alone would not pass.
  OwnedArtifacts owned{kTunGuid, kTunGuid, kWiFiGuid, {SamplePin()}};
  EXPECT_EQ(store_->ResolveProfile(7, owned, HashSSID("vx"), kLater).error().text(),
            "profile resolution attempted to change owned pins");
  owned.pins = {SamplePin(), SamplePin("192.0.2.12")};
  EXPECT_EQ(store_->ResolveProfile(7, owned, HashSSID("vx"), kLater).error().text(),
            "profile resolution attempted to change owned pins");
  // The pins are still wrong here, so this error also shows that the generation is checked before
  // them.
  EXPECT_EQ(store_->ResolveProfile(9, owned, HashSSID("vx"), kLater).error().text(),
            "modern hotspot journal generation mismatch");

  owned.pins = {second, SamplePin()};  // the same pins in another order
  auto resolved = store_->ResolveProfile(7, owned, HashSSID("vx"), kLater);
  ASSERT_TRUE(resolved.ok()) << resolved.error().text();
  EXPECT_EQ(resolved->stage, kStageProfileResolved);
  auto loaded = store_->Load();
  ASSERT_TRUE(loaded.ok());
  // The pins are compared as a set, but the file takes the order the caller gave.
  EXPECT_EQ((*loaded)->owned.pins, owned.pins);
  EXPECT_EQ((*loaded)->ssid_sha256, HashSSID("vx"));

  // The same call that has just succeeded is now refused, because the stage has moved on from
  // pins_active.
  EXPECT_EQ(store_->ResolveProfile(7, owned, HashSSID("vx"), kLater).error().text(),
            "profile resolution requires pins_active, got profile_resolved");
  // An identity the rules refuse is not written.
  Plant(j);
  const std::string before = *FileBytes();
  owned.wifi_adapter_guid.clear();
  EXPECT_EQ(store_->ResolveProfile(7, owned, HashSSID("vx"), kLater).error().text(),
            "profile_resolved journal missing exact identity");
  EXPECT_EQ(*FileBytes(), before);
}

TEST_F(JournalStoreTest, CreateRefusesAnythingThere) {
  Journal j = JournalAt(kStagePinsPrepared);
  Journal invalid = j;
  // A profile_resolved journal needs identity fields that the pins_prepared sample leaves out, so
  // Create must refuse it before any file appears.
  invalid.stage = kStageProfileResolved;
  EXPECT_EQ(store_->Create(invalid).text(), "profile_resolved journal missing exact identity");
  EXPECT_FALSE(FileBytes().has_value());

  ASSERT_FALSE(store_->Create(j)) << "first create";
  EXPECT_EQ(*FileBytes(), EncodeJournal(j));
  EXPECT_EQ(store_->Create(j).text(), "modern hotspot journal already exists");

  // What blocks Create is that a file exists, not that it holds a valid journal; even unreadable
  // contents are kept.
  PlantText("not json");
  EXPECT_EQ(store_->Create(j).text(), "modern hotspot journal already exists");
  EXPECT_EQ(*FileBytes(), "not json");
}

TEST_F(JournalStoreTest, CreateMakesTheFolder) {
  auto nested = NewFileJournalStore("C:\\ProgramData\\Fresh\\Deeper\\j.json");
  ASSERT_TRUE(nested.ok());
  ASSERT_FALSE((*nested)->Create(JournalAt(kStagePinsPrepared)));
  EXPECT_TRUE((*nested)->Load()->has_value());
}

// DeleteStopped needs both the stopped stage and the right generation. The first refusal has
// generation 7 at the wrong stage, the second the right stage at generation 8. A missing file
// counts as success for both deletes, so either can be repeated.
TEST_F(JournalStoreTest, DeleteStoppedAndForceDelete) {
  EXPECT_FALSE(store_->DeleteStopped(7)) << "no file";
  EXPECT_FALSE(store_->ForceDelete()) << "no file";
  const std::string refusal = "refusing to delete live or foreign modern hotspot journal";
  Plant(JournalAt(kStageReleasingPins));
  EXPECT_EQ(store_->DeleteStopped(7).text(), refusal);
  Plant(JournalAt(kStageStopped, 8));
  EXPECT_EQ(store_->DeleteStopped(7).text(), refusal);
  EXPECT_TRUE(FileBytes().has_value());
  EXPECT_FALSE(store_->DeleteStopped(8));
  EXPECT_FALSE(FileBytes().has_value());

  // With a corrupt file the stage cannot be known, so DeleteStopped keeps it; ForceDelete removes
  // it regardless of its contents.
  PlantText("{corrupt");
  EXPECT_TRUE(store_->DeleteStopped(8).text().starts_with("modern hotspot journal corrupt:"));
  EXPECT_TRUE(FileBytes().has_value());
  EXPECT_FALSE(store_->ForceDelete());
  EXPECT_FALSE(FileBytes().has_value());
}

TEST_F(JournalStoreTest, HandedOutJournalsAreCopies) {
  ASSERT_FALSE(store_->Create(JournalAt(kStagePinsPrepared)));
  auto moved = store_->Transition(7, kStagePinsActive, kLater);
  ASSERT_TRUE(moved.ok());
  moved->owned.pins.clear();
  auto loaded = store_->Load();
  ASSERT_TRUE(loaded.ok());
  EXPECT_EQ((*loaded)->owned.pins.size(), 1u);
}

// Cuts the access list out of a security descriptor string, from "D:" up to "S:" or the end, so
// owner, group and audit parts do not affect the comparison. "O:SYG:SYD:P(A;;FA;;;SY)S:AI" gives
// "D:P(A;;FA;;;SY)". Without a "D:" the whole string comes back and shows up in the failed
// comparison.
std::string DaclOf(const std::string& path) {
  std::string sddl = win::sim::SecuritySddl(path);
  size_t d = sddl.find("D:");
  if (d == std::string::npos) return sddl;
  size_t s = sddl.find("S:", d);
  return sddl.substr(d, s == std::string::npos ? std::string::npos : s - d);
}

TEST_F(JournalStoreTest, FileAndFolderAreForTheSystemAndAdministratorsOnly) {
  ASSERT_FALSE(store_->Create(JournalAt(kStagePinsPrepared)));
  // P stops entries being inherited from the parent folder, and the two entries give full access
  // to Local System and the built-in Administrators group.
  EXPECT_EQ(DaclOf(kJournalPath), "D:P(A;;FA;;;SY)(A;;FA;;;BA)");
  EXPECT_EQ(DaclOf(kDataFolder), "D:P(A;;FA;;;SY)(A;;FA;;;BA)");
  // A transition moves a new file over the old one, so the new file must be given the same rights
  // itself.
  ASSERT_TRUE(store_->Transition(7, kStagePinsActive, kLater).ok());
  EXPECT_EQ(DaclOf(kJournalPath), "D:P(A;;FA;;;SY)(A;;FA;;;BA)");
  EXPECT_EQ(DataFolderNames(), std::set<std::string>{"modern-hotspot-v2.json"});
}

// Enough pins that the record's file form is exactly `size` bytes: pins
// of one encoded length, then the last pin's GUID grown to fit.
Journal JournalOfSize(size_t size) {
  Journal j = JournalAt(kStagePinsPrepared);
  auto pin = [](int i) {
    RoutePin p = SamplePin();
    p.ip = "10.0." + std::to_string(100 + i / 100) + "." + std::to_string(100 + i % 100);
    p.gateway = "10.0.0.254";
    return p;
  };
  j.owned.pins = {pin(0)};
  const size_t one = EncodeJournal(j).size();
  j.owned.pins.push_back(pin(1));
  // Taken as the difference between two pins and one, so it includes the separator between list
  // entries.
  const size_t per_pin = EncodeJournal(j).size() - one;
  // The size must be at least that of a one-pin record, or the unsigned subtraction wraps. With
  // one = 500, per_pin = 200 and size = 1150, count is 4; four pins take 1100 bytes, and the last
  // GUID grows by 50.
  const size_t count = (size - one) / per_pin + 1;  // leaves less than one pin to fill
  j.owned.pins.clear();
  for (size_t i = 0; i < count; ++i) j.owned.pins.push_back(pin(static_cast<int>(i)));
  j.owned.pins.back().interface_guid.append(size - EncodeJournal(j).size(), 'f');
  return j;
}

TEST_F(JournalStoreTest, ARecordPastTheReadLimitIsNeverWritten) {
  Journal at_limit = JournalOfSize(65536);
  ASSERT_EQ(EncodeJournal(at_limit).size(), 65536u);
  Journal over = JournalOfSize(65537);
  ASSERT_EQ(EncodeJournal(over).size(), 65537u);
  EXPECT_EQ(store_->Create(over).text(), "modern hotspot journal is oversized");
  EXPECT_FALSE(FileBytes().has_value());
  // Not even a temporary file is left, so the size is refused without leaving a trace in the
  // folder.
  EXPECT_TRUE(DataFolderNames().empty());

  ASSERT_FALSE(store_->Create(at_limit));
  // "releasing_pins" is one byte longer than "pins_prepared".
  const std::string before = *FileBytes();
  // Passing the journal's own update time keeps the time's text unchanged, so only the stage name
  // alters the size: 65536 becomes 65537.
  EXPECT_EQ(store_->Transition(7, kStageReleasingPins, *at_limit.updated_at).error().text(),
            "modern hotspot journal is oversized");
  EXPECT_EQ(*FileBytes(), before);
  // "pins_active" is two bytes shorter than "pins_prepared", so the same record now takes 65534
  // bytes and fits.
  EXPECT_TRUE(store_->Transition(7, kStagePinsActive, *at_limit.updated_at).ok());
}

TEST_F(JournalStoreTest, AFailedMoveLeavesTheOldJournalAndNoTemporaryFile) {
  ASSERT_FALSE(store_->Create(JournalAt(kStagePinsPrepared)));
  const std::string before = *FileBytes();
  // Fails the rename, the step that puts the new contents in place, so the temporary file already
  // exists and has to be removed.
  win::sim::InjectFault({.function = "MoveFileExW", .error = 5});
  auto moved = store_->Transition(7, kStagePinsActive, kLater);
  ASSERT_FALSE(moved.ok());
  EXPECT_TRUE(moved.error().text().starts_with("commit journal transition: "))
      << moved.error().text();
  EXPECT_EQ(*FileBytes(), before);
  EXPECT_EQ(DataFolderNames(), std::set<std::string>{"modern-hotspot-v2.json"});
  win::sim::ClearFaults();
  // The same store carries on once the rename works again, from the stage that is still on disk.
  EXPECT_TRUE(store_->Transition(7, kStagePinsActive, kLater).ok());
}

// With no earlier journal to fall back on, a failed create must leave the folder empty, with
// neither a journal nor a temporary file that could block the next Create.
TEST_F(JournalStoreTest, AFailedCreateMoveLeavesNothing) {
  win::sim::InjectFault({.function = "MoveFileExW", .error = 5});
  Error err = store_->Create(JournalAt(kStagePinsPrepared));
  EXPECT_TRUE(err.text().starts_with("commit journal create: ")) << err.text();
  EXPECT_FALSE(FileBytes().has_value());
  EXPECT_TRUE(DataFolderNames().empty());
}

}  // namespace
}  // namespace vx::modernhotspot::testing
