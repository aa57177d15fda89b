// The journal reset on a simulated PC: every journal of the program goes
// whatever it holds, one that cannot go is named while the rest still go,
// and the steps that need the controller's manager fail without one.
#include "wifi/recovery/recovery_reset.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "base/time_format.h"
#include "modernhotspot/file_journal_store.h"
#include "modernhotspot/winrt/route_pins.h"
#include "support/data_folder.h"
#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/sim/core/testing.h"
#include "win/sim/network/network_testing.h"

namespace vx::wifi {
namespace {

using ::testing::ElementsAre;
using ::testing::StartsWith;
using vx::testing::DataFolderNames;
using vx::testing::kDataFolder;
using vx::testing::WriteRaw;

// Every file the reset removes, each planted damaged: none is read.
const std::vector<std::string> kJournals = {
    "modern-hotspot-v2.json", "gateway-route-pins-v1.json", "gateway-router-state.json",
    "runtime-ownership.json", "bypass-router-state.json",   "sharedaccess-dhcp-authority.json",
    "tun-adapter-state.json"};

std::string PathOf(const std::string& name) { return std::string(kDataFolder) + "\\" + name; }

// Runs the production reset steps against a simulated machine and keeps what the step callback was
// told, so that a test can check the order of the steps, the ones that failed and the files left
// in the data folder.
class RecoveryResetTest : public vx::testing::SimMachineTest {
 protected:
  void SetUp() override { win::sim::MakeLaptop(); }

  // Passing nullptr stands for a controller without a network manager. The callback is told of
  // every step, passed or failed, and the returned Error joins the failures.
  Error Reset(std::shared_ptr<winnet::Manager> m) {
    return RunResetSteps(ProductionResetSteps(std::move(m)),
                         [this](std::string_view step, const Error& err) {
                           steps_.emplace_back(step);
                           // An Error converts to true when it holds a failure, so a passing step
                           // is entered in steps_ alone.
                           if (err) failed_.emplace_back(step);
                         });
  }

  // Names in the order reported. Neither list is cleared between calls, so a test that called
  // Reset() twice would see both runs.
  std::vector<std::string> steps_;
  std::vector<std::string> failed_;
};

// No journal is planted, so each delete meets a missing file, and the empty error shows that this
// counts as done.
TEST_F(RecoveryResetTest, EveryStepRunsInOrderAndAMissingJournalIsSuccess) {
  EXPECT_FALSE(Reset(winnet::New()));
  // ElementsAre fixes the order as well as the names: the stale TUN step runs before the first
  // journal is removed.
  EXPECT_THAT(steps_, ElementsAre("vudud_stale_tun", "modern-hotspot-v2.json",
                                  "gateway-route-pins-v1.json", "gateway-router-state.json",
                                  "runtime-ownership.json", "bypass-router-state.json",
                                  "sharedaccess-dhcp-authority.json", "tun-adapter-state.json"));
  EXPECT_TRUE(failed_.empty());
}

TEST_F(RecoveryResetTest, DamagedJournalsAllGo) {
  // The text is not valid JSON, so a step that had to parse its journal before deleting it would
  // fail here.
  for (const std::string& name : kJournals) WriteRaw(PathOf(name), "{ torn");
  EXPECT_FALSE(Reset(winnet::New()));
  EXPECT_TRUE(DataFolderNames().empty()) << ::testing::PrintToString(DataFolderNames());
}

TEST_F(RecoveryResetTest, AnUndeletableJournalIsNamedAndTheOthersStillGo) {
  for (const std::string& name : kJournals) WriteRaw(PathOf(name), "{}");
  // The fault is tied to one function and one path, so the deletes of the other six journals go
  // through.
  win::sim::InjectFault({.function = "DeleteFileW",
                         .argument = PathOf("gateway-router-state.json"),
                         .error = win::ERROR_ACCESS_DENIED,
                         .count = -1});
  Error err = Reset(winnet::New());
  win::sim::ClearFaults();
  // The failing step's name is put in front of the cause, and the check below shows that the Win32
  // code can still be found beneath that prefix.
  EXPECT_THAT(err.text(), StartsWith("gateway-router-state.json: "));
  EXPECT_TRUE(IsWin32(err, win::ERROR_ACCESS_DENIED)) << err.text();
  EXPECT_THAT(failed_, ElementsAre("gateway-router-state.json"));
  // The journal that stays is the third in the list, so the four after it are gone only because a
  // failed step does not end the reset.
  EXPECT_EQ(DataFolderNames(), std::set<std::string>{"gateway-router-state.json"});
}

TEST_F(RecoveryResetTest, WithoutAManagerItsTwoStepsFailAndTheRestGo) {
  for (const std::string& name : kJournals) WriteRaw(PathOf(name), "{}");
  Error err = Reset(nullptr);
  // Just these two steps use the manager. The other six journals are deleted even though the very
  // first step has failed.
  EXPECT_THAT(failed_, ElementsAre("vudud_stale_tun", "runtime-ownership.json"));
  // The returned error keeps one part for each failed step, in step order, so each can be read on
  // its own.
  ASSERT_EQ(err.parts().size(), 2u) << err.text();
  EXPECT_EQ(err.parts()[0].text(), "vudud_stale_tun: Windows network manager 不可用");
  EXPECT_EQ(err.parts()[1].text(), "runtime-ownership.json: Windows network manager 不可用");
  // The step fails before it deletes its file, so the ownership record survives for a later reset
  // that does have a manager.
  EXPECT_EQ(DataFolderNames(), std::set<std::string>{"runtime-ownership.json"});
}

TEST_F(RecoveryResetTest, WithoutProgramDataEveryJournalStepFails) {
  vx::testing::SetEnvironment("ProgramData", nullptr);
  Error err = Reset(winnet::New());
  // The seven journal steps need the folder to form their paths. The stale TUN step does not, and
  // so is not among the failures.
  EXPECT_THAT(failed_, ElementsAre("modern-hotspot-v2.json", "gateway-route-pins-v1.json",
                                   "gateway-router-state.json", "runtime-ownership.json",
                                   "bypass-router-state.json", "sharedaccess-dhcp-authority.json",
                                   "tun-adapter-state.json"));
  EXPECT_EQ(err.parts()[0].text(), "modern-hotspot-v2.json: ProgramData 未设置");
}

// The pins a Mobile Hotspot or gateway journal records as owned are
// released before the file goes: a bare delete would leave host routes
// whose ownership mark no record names any more.
TEST_F(RecoveryResetTest, OwnedPinsOfBothJournalsAreReleasedFirst) {
  // SetUp() has already made a laptop; it is made again here to get the Wi-Fi adapter's GUID, LUID
  // and index, which the pins must match.
  const win::sim::Laptop laptop = win::sim::MakeLaptop();
  struct Planted {
    const char* file;
    const char* attempt;
    modernhotspot::RoutePin pin;
  };
  // The two pins differ in destination and attempt id, so releasing the pin of one journal cannot
  // pass for releasing the other's.
  const Planted planted[] = {
      {"modern-hotspot-v2.json",
       "0123456789abcdef0123456789abcdef",
       {"203.0.113.10", laptop.wifi.guid, laptop.wifi.luid.Value, laptop.wifi.index,
        "192.168.1.1"}},
      {"gateway-route-pins-v1.json",
       "fedcba9876543210fedcba9876543210",
       {"203.0.113.20", laptop.wifi.guid, laptop.wifi.luid.Value, laptop.wifi.index,
        "192.168.1.1"}},
  };
  for (const Planted& p : planted) {
    // The route is created under the same attempt id that the journal receives below, so record
    // and route agree on the owner. A false result means success.
    ASSERT_FALSE(modernhotspot::winrt::ApplyPin(p.pin, p.attempt));
    // Shows that the route is really there first; otherwise its absence after the reset would
    // prove nothing.
    ASSERT_TRUE(modernhotspot::winrt::GetPinRow(p.pin)->has_value());
    modernhotspot::Journal j;
    j.generation = 7;
    j.attempt_id = p.attempt;
    // The journal is put in the stage where pins are in force and lists its pin as owned, which is
    // what gives the reset a route to release.
    j.stage = modernhotspot::kStagePinsActive;
    j.owned.pins = {p.pin};
    j.created_at = *ParseRfc3339("2026-03-01T10:00:00.5Z");
    j.updated_at = *ParseRfc3339("2026-03-01T10:00:01Z");
    // Written as the backend writes it: private, not inheriting the folder's.
    auto store = modernhotspot::NewFileJournalStore(PathOf(p.file));
    ASSERT_TRUE(store.ok());
    ASSERT_FALSE((*store)->Create(j));
  }
  // One reset has to deal with both journals, since both pins and both files are in place by now.
  EXPECT_FALSE(Reset(winnet::New()));
  for (const Planted& p : planted) {
    SCOPED_TRACE(p.file);
    auto row = modernhotspot::winrt::GetPinRow(p.pin);
    // There are two levels to tell apart: the outer result says whether the lookup worked, the
    // inner one whether a route was found. A failed lookup must not pass for a missing route.
    ASSERT_TRUE(row.ok()) << row.error().text();
    EXPECT_FALSE(row->has_value()) << "the pin's route is gone";
  }
  EXPECT_TRUE(DataFolderNames().empty()) << ::testing::PrintToString(DataFolderNames());
}

}  // namespace
}  // namespace vx::wifi
