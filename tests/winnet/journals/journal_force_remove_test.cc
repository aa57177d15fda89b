// The reset's forced removals delete a journal whatever it holds, and need
// nothing but ProgramData.
#include "winnet/journals/journal_force_remove.h"

#include <gtest/gtest.h>

#include "winnet/journals/journal_fixture.h"

namespace vx::winnet {
namespace {

using namespace testing;

// Checks the removals that a reset uses, which delete the bypass, gateway router and TUN adapter
// journals by path without loading them. The tests plant or create files, call the removals and
// look at what is left. Success also covers a file that was not there, so a reset can run twice.
class JournalForceRemoveTest : public JournalTest {};

TEST_F(JournalForceRemoveTest, DeletesWithoutReadingAndAnAbsentFileIsDone) {
  WriteRaw(kBypassPath, "{ torn");
  WriteRaw(kGatewayPath, std::string(100000, 'x'));
  WriteRaw(kTunAdapterPath, "\x01");
  // A bystander: it must outlive the removals, which delete their own file and do not clear the
  // folder.
  WriteRaw(kModernPath, "{}");
  EXPECT_FALSE(ForceRemoveBypassJournal());
  EXPECT_FALSE(ForceRemoveGatewayRouterJournal());
  EXPECT_FALSE(ForceRemoveTunAdapterJournal());
  EXPECT_EQ(DataFolderNames(), std::set<std::string>{"modern-hotspot-v2.json"});
  EXPECT_FALSE(ForceRemoveBypassJournal());
  EXPECT_FALSE(ForceRemoveGatewayRouterJournal());
  EXPECT_FALSE(ForceRemoveTunAdapterJournal());
}

TEST_F(JournalForceRemoveTest, BlankProgramDataIsNotSet) {
  for (const char* value : {"", "    "}) {
    SetProgramData(value);
    // The text is English even for the bypass journal, whose ordinary operations report this in
    // Chinese.
    EXPECT_EQ(ForceRemoveBypassJournal().text(), "ProgramData is not set");
    EXPECT_EQ(ForceRemoveGatewayRouterJournal().text(), "ProgramData is not set");
    EXPECT_EQ(ForceRemoveTunAdapterJournal().text(), "ProgramData is not set");
  }
}

TEST_F(JournalForceRemoveTest, FindsTheJournalsWrittenUnderAProgramDataWithBlanks) {
  // Creating and force-removing must trim ProgramData alike, or the removal would miss the file
  // and still report success.
  SetProgramData("  C:\\ProgramData ");
  ASSERT_FALSE(CreateBypassJournal(SampleBypass()));
  ASSERT_FALSE(CreateGatewayRouterJournal(SampleGateway()));
  EXPECT_EQ(DataFolderNames(),
            (std::set<std::string>{"bypass-router-state.json", "gateway-router-state.json"}));
  EXPECT_FALSE(ForceRemoveBypassJournal());
  EXPECT_FALSE(ForceRemoveGatewayRouterJournal());
  EXPECT_TRUE(DataFolderNames().empty());
}

TEST_F(JournalForceRemoveTest, OtherFailuresComeAsTheyAre) {
  WriteRaw(kBypassPath, "{}");
  win::sim::InjectFault({.function = "DeleteFileW", .error = win::ERROR_SHARING_VIOLATION});
  Error err = ForceRemoveBypassJournal();
  win::sim::ClearFaults();
  // Only absence counts as done; a file held open is reported with its code.
  EXPECT_TRUE(IsWin32(err, win::ERROR_SHARING_VIOLATION)) << err.text();
  EXPECT_EQ(ReadFileIfAny(kBypassPath), "{}");
}

}  // namespace
}  // namespace vx::winnet
