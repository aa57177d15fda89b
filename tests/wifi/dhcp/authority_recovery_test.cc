// The crash journal's other half: a journal left behind is recovered
// before any acquisition (and by the offline recovery), a journal that is
// not one this program wrote blocks every acquisition until the reset
// removes it, and a holder killed outright leaves what the next start
// needs.
#include <gtest/gtest.h>

#include <csignal>

#include "authority_fixture.h"
#include "support/child_process.h"
#include "wifi/dhcp/authority.h"
#include "wifi/dhcp/authority_journal.h"
#include "win/sim/files/files_testing.h"

namespace vx::wifi::testing {
namespace {

using vx::testing::WriteRaw;
using win::SERVICE_RUNNING;
using win::SERVICE_STOPPED;

// Puts a journal in place, or lets a killed child process leave one, and checks what acquisition,
// recovery and the two ways of removing it then do. Acquire and RecoverDhcpAuthority start
// SharedAccess from a valid journal and refuse an unreadable or invalid one. ResetDhcpAuthority
// also tries the restart but removes the journal whatever comes of it, while
// ForceRemoveDhcpAuthorityJournal leaves the service alone. The journal's bytes, the service state
// and the start count tell these outcomes apart.
constexpr const char* kLeftBehind =
    R"({"version":1,"restore_running":true,"pid":4321,"created_at":"2026-12-15T19:14:44.5Z"})";

class AuthorityRecoveryTest : public AuthorityTest {};

TEST_F(AuthorityRecoveryTest, ALeftoverJournalIsRecoveredFirstThenAFreshOneWritten) {
  // As a crash leaves it: SharedAccess stopped under a journal.
  DeclareSharedAccess(SERVICE_STOPPED);
  WriteRaw(kJournalPath, kLeftBehind);

  ::testing::internal::CaptureStdout();
  auto authority = Acquire();
  const std::string out = ::testing::internal::GetCapturedStdout();
  ASSERT_TRUE(authority.ok()) << authority.error().text();
  // The pid comes from the journal left behind, not from this process.
  EXPECT_EQ(out, "[wifi] [dhcp] 已从异常退出 journal 恢复 SharedAccess（原进程 pid=4321）\n");
  // Recovered to running, so found running: held stopped under a journal
  // of this process.
  EXPECT_TRUE(authority->restore_running());
  EXPECT_EQ(SharedAccessState(), SERVICE_STOPPED);
  std::optional<std::string> fresh = Journal();
  ASSERT_TRUE(fresh.has_value());
  // The closing comma is part of the search, so that a pid of 12 is not found in 123.
  EXPECT_NE(fresh->find(StrCat("\"pid\":", SelfPid(), ",")), std::string::npos) << *fresh;
  EXPECT_FALSE(authority->Close());
  EXPECT_EQ(SharedAccessState(), SERVICE_RUNNING);
}

TEST_F(AuthorityRecoveryTest, AJournalNotOfThisProgramBlocksAcquisitionsUntilTheReset) {
  struct Case {
    const char* bytes;
    const char* want;
  };
  // The first three rows parse but hold wrong values, and a missing field reads as 0 or false,
  // hence version=0 in the third. Its unknown key alone is not taken as damage. The last three
  // fail earlier: cut short, a version of the wrong type, and an array in place of an object.
  for (const Case& c : {
           Case{R"({"version":2,"restore_running":true,"pid":1})",
                "SharedAccess journal 内容无效（version=2 restore=true）"},
           Case{R"({"version":1,"restore_running":false,"pid":1})",
                "SharedAccess journal 内容无效（version=1 restore=false）"},
           Case{R"({"pid":1,"extra":[1,2]})",
                "SharedAccess journal 内容无效（version=0 restore=false）"},
           Case{"{\"version\":1,", "SharedAccess journal 损坏（不自动猜测服务原状态）: "},
           Case{R"({"version":"1","restore_running":true})",
                "SharedAccess journal 损坏（不自动猜测服务原状态）: "},
           Case{"[1]", "SharedAccess journal 损坏（不自动猜测服务原状态）: "},
       }) {
    SCOPED_TRACE(c.bytes);
    vx::testing::ScopedSimMachine machine;
    sharing_checks_ = 0;
    DeclareSharedAccess(SERVICE_STOPPED);
    WriteRaw(kJournalPath, c.bytes);
    // The second attempt shows that the first refusal neither repaired nor removed the journal.
    for (int i = 0; i < 2; ++i) {
      auto authority = Acquire();
      ASSERT_FALSE(authority.ok());
      EXPECT_TRUE(authority.error().text().starts_with(c.want)) << authority.error().text();
    }
    EXPECT_EQ(Journal(), c.bytes);
    EXPECT_EQ(Starts(), 0);
    // The journal is dealt with before the sharing inspection, so a blocked acquisition never gets
    // to it.
    EXPECT_EQ(sharing_checks_.exchange(0), 0);

    EXPECT_FALSE(ForceRemoveDhcpAuthorityJournal());
    EXPECT_FALSE(Journal().has_value());
    EXPECT_EQ(SharedAccessState(), SERVICE_STOPPED) << "the reset leaves SharedAccess alone";
    auto authority = Acquire();
    ASSERT_TRUE(authority.ok()) << authority.error().text();
    (void)authority->Close();
  }
}

TEST_F(AuthorityRecoveryTest, AJournalThatIsALinkOrTooLargeIsNotRead) {
  DeclareSharedAccess(SERVICE_STOPPED);
  // The target holds a valid journal, so only the link can be the reason for the refusal.
  WriteRaw(StrCat(vx::testing::kDataFolder, "\\elsewhere.json"), kLeftBehind);
  ASSERT_EQ(win::sim::MakeSymbolicLink(kJournalPath,
                                       StrCat(vx::testing::kDataFolder, "\\elsewhere.json")),
            0u);
  Error linked = RecoverDhcpAuthority(kPatient);
  EXPECT_TRUE(linked.text().starts_with("读取 SharedAccess journal: ")) << linked.text();
  EXPECT_EQ(Starts(), 0);

  // Takes the link away first, so that the next write creates a plain file at the journal's path.
  ASSERT_FALSE(ForceRemoveDhcpAuthorityJournal());
  // One byte over the limit. Blanks would not parse as JSON either, but the file_too_large code
  // shows that the size decides.
  WriteRaw(kJournalPath, std::string(kJournalMaxBytes + 1, ' '));
  Error large = RecoverDhcpAuthority(kPatient);
  EXPECT_TRUE(large.text().starts_with("读取 SharedAccess journal: ")) << large.text();
  EXPECT_TRUE(HasCode(large, "file_too_large")) << large.text();
}

TEST_F(AuthorityRecoveryTest, ARecoveryThatCannotRestartKeepsTheJournal) {
  DeclareSharedAccess(SERVICE_STOPPED);
  WriteRaw(kJournalPath, kLeftBehind);
  // The fault is used up by one call, which is why the second recovery below succeeds without
  // clearing it.
  win::sim::InjectFault({.function = "StartServiceW", .error = win::ERROR_SERVICE_DISABLED});
  Error err = RecoverDhcpAuthority(kPatient);
  EXPECT_TRUE(err.text().starts_with("按 journal 刷新恢复 SharedAccess: ")) << err.text();
  EXPECT_TRUE(IsWin32(err, win::ERROR_SERVICE_DISABLED));
  // The journal must survive unchanged, as it is the only record that the service has to run
  // again.
  EXPECT_EQ(Journal(), kLeftBehind);

  EXPECT_FALSE(RecoverDhcpAuthority(kPatient));
  EXPECT_EQ(SharedAccessState(), SERVICE_RUNNING);
  EXPECT_FALSE(Journal().has_value());
  EXPECT_FALSE(RecoverDhcpAuthority(kPatient)) << "no journal: nothing to do";
}

TEST_F(AuthorityRecoveryTest, ProgramDataIsTrimmedAndMustBeAbsolute) {
  DeclareSharedAccess(SERVICE_RUNNING);
  const std::string padded = StrCat("  ", vx::testing::kProgramData, "\t");
  SetProgramData(padded.c_str());
  auto authority = Acquire();
  ASSERT_TRUE(authority.ok()) << authority.error().text();
  EXPECT_TRUE(Journal().has_value()) << "the journal lands under the trimmed folder";
  // The hold is still open here; the removal works on the file alone and does not ask who holds
  // the authority.
  EXPECT_FALSE(ForceRemoveDhcpAuthorityJournal());
  EXPECT_FALSE(Journal().has_value()) << "and the forced removal finds it there";
  (void)authority->Close();

  // These are unset, empty, blank, relative, rooted without a drive, and relative to a drive's
  // current folder. None is an absolute path. The cast gives the null the same type as the
  // strings, which the braced list needs.
  for (const char* value : {static_cast<const char*>(nullptr), "", "   ", "ProgramData",
                            "\\ProgramData", "C:ProgramData"}) {
    SCOPED_TRACE(value ? value : "(unset)");
    SetProgramData(value);
    EXPECT_EQ(ForceRemoveDhcpAuthorityJournal().text(),
              "ProgramData 未设置，无法定位 SharedAccess 恢复 journal");
    EXPECT_EQ(RecoverDhcpAuthority(kPatient).text(),
              "ProgramData 未设置，无法安全保存 SharedAccess 恢复 journal");
    auto refused = Acquire();
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error().text(), "ProgramData 未设置，无法安全保存 SharedAccess 恢复 journal");
    // The refusal comes before the service is touched; a stop without a place for the journal
    // could not be undone after a crash.
    EXPECT_EQ(SharedAccessState(), SERVICE_RUNNING);
  }
}

TEST_F(AuthorityRecoveryTest, ATemporaryFileAKilledWriterLeftIsSweptOnLoad) {
  const std::string leftover = StrCat(vx::testing::kDataFolder, "\\.sharedaccess-1234567890");
  WriteRaw(leftover, "{\"version\":1");
  // Recovery succeeds with nothing to restore: the half-written temporary file is swept, not read
  // as a journal.
  EXPECT_FALSE(RecoverDhcpAuthority(kPatient));
  EXPECT_FALSE(vx::testing::ReadFileIfAny(leftover).has_value());
}

TEST_F(AuthorityRecoveryTest, TheResetStartsSharedAccessAgainBeforeItsJournalGoes) {
  struct Case {
    const char* what;
    const char* bytes;
    std::optional<win::sim::Fault> fault;
    win::DWORD state;
    const char* error;
  };
  // A refused restart is still reported although the journal goes. A damaged journal counts as
  // success, but it cannot tell that the service was running, so the service stays stopped.
  const Case cases[] = {
      {"a journal of this program", kLeftBehind, std::nullopt, SERVICE_RUNNING, ""},
      {"a restart refused", kLeftBehind,
       win::sim::Fault{.function = "StartServiceW", .error = win::ERROR_SERVICE_DISABLED},
       SERVICE_STOPPED, "按 journal 刷新恢复 SharedAccess: "},
      {"a damaged journal", "{\"version\":1,", std::nullopt, SERVICE_STOPPED, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    vx::testing::ScopedSimMachine machine;
    DeclareSharedAccess(SERVICE_STOPPED);
    WriteRaw(kJournalPath, c.bytes);
    if (c.fault) win::sim::InjectFault(*c.fault);
    const Error err = ResetDhcpAuthority(kPatient);
    // An empty prefix matches every text, so the next line is what tells success from failure.
    EXPECT_TRUE(err.text().starts_with(c.error)) << err.text();
    EXPECT_EQ(!err, std::string_view(c.error).empty()) << err.text();
    EXPECT_EQ(SharedAccessState(), c.state);
    EXPECT_FALSE(Journal().has_value()) << "the reset removes the journal whatever it holds";
  }
  // The rows' machines are gone by now, so this runs on the fixture's own machine, where no
  // journal was written.
  EXPECT_FALSE(ResetDhcpAuthority(kPatient)) << "no journal: nothing to do";
}

TEST_F(AuthorityRecoveryTest, TheForcedRemovalWithoutAJournalSucceeds) {
  EXPECT_FALSE(ForceRemoveDhcpAuthorityJournal());
}

// Takes the authority and dies without closing it, as a crash would.
VX_TEST_CHILD(hold_dhcp_authority_and_die) {
  // The child runs outside the fixture, so it brings its own sharing check in place of
  // NoSharing().
  auto authority = AcquireDhcpAuthority(
      Context::Background(), [](const Context&) -> Result<bool> { return false; }, kPatient);
  if (!authority.ok()) {
    std::fprintf(stderr, "acquire: %s\n", authority.error().text().c_str());
    return 3;
  }
  // This signal cannot be caught, so no destructor runs. Returning instead would let the last copy
  // close the hold and put the service back.
  std::raise(SIGKILL);
  return 4;
}

TEST_F(AuthorityRecoveryTest, AHolderKilledLeavesSharedAccessStoppedUnderItsJournal) {
  DeclareSharedAccess(SERVICE_RUNNING);
  // A child ended by a signal is reported as the negative signal number, which cannot be confused
  // with its own exit codes 3 and 4. The simulated machine is shared with it, so its stop and its
  // journal are visible here.
  EXPECT_EQ(vx::testing::RunChild("hold_dhcp_authority_and_die"), -SIGKILL);
  EXPECT_EQ(SharedAccessState(), SERVICE_STOPPED);
  std::optional<std::string> journal = Journal();
  ASSERT_TRUE(journal.has_value());
  EXPECT_EQ(journal->find(StrCat("\"pid\":", SelfPid(), ",")), std::string::npos)
      << "the child's own pid is recorded";

  ::testing::internal::CaptureStdout();
  Error err = RecoverDhcpAuthority(kPatient);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_FALSE(err) << err.text();
  // Only the text before the pid is compared, because the parent does not know the child's pid.
  EXPECT_NE(out.find("已从异常退出 journal 恢复 SharedAccess（原进程 pid="), std::string::npos);
  EXPECT_EQ(SharedAccessState(), SERVICE_RUNNING);
  EXPECT_FALSE(Journal().has_value());
}

}  // namespace
}  // namespace vx::wifi::testing
