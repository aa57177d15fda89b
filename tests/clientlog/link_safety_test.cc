// The log folder may be a user-writable cache folder while the writer runs
// elevated: a planted link or second name must never be written through.
#include <gtest/gtest.h>

#include "client_log_fixture.h"
#include "clientlog/errors.h"
#include "clientlog/log_files.h"
#include "win/sim/files/files_testing.h"
#include "winprivate/secure_admin_system_path.h"

namespace vx::clientlog {
namespace {

constexpr const char* kVictim = "C:\\ProgramData\\victim.ini";

class LinkSafetyTest : public ClientLogTest {
 protected:
  void SetUp() override {
    ASSERT_FALSE(fs::MkdirAll(kLogDir));
    ASSERT_FALSE(fs::WriteFileAtomic(kVictim, "keep"));
  }
  static std::string Victim() {
    auto bytes = fs::ReadFile(kVictim);
    return bytes.ok() ? *bytes : "<unreadable>";
  }
  static Error Protect(std::string_view path) { return winprivate::SecureAdminSystemPath(path); }
};

TEST_F(LinkSafetyTest, LinkAtTheCurrentNameIsRefused) {
  ASSERT_EQ(win::sim::MakeSymbolicLink(PathOf(CurrentName()), kVictim), 0u);
  auto log = NewLogger();
  EXPECT_EQ(log->Write(ValidRecord()).code(), kNotRegularFile);
  EXPECT_EQ(Victim(), "keep");
}

TEST_F(LinkSafetyTest, AppendOpensTheNameItselfNotWhereALinkLeads) {
  // The link swapped in after the look-up that precedes every append.
  const std::string target = PathOf(CurrentName());
  ASSERT_EQ(win::sim::MakeSymbolicLink(target, kVictim), 0u);
  EXPECT_EQ(AppendLine(target, "line\n", &Protect).code(), kNotRegularFile);
  EXPECT_EQ(Victim(), "keep");
  EXPECT_TRUE(fs::Stat(target)->is_reparse_point()) << "the link is not removed either";
}

TEST_F(LinkSafetyTest, SecondNameOfAnotherFileIsRefusedAndLeftAlone) {
  // A list of its own, so that protecting the log folder leaves it as it is.
  ASSERT_EQ(win::sim::ForceSecurity(kVictim, "O:BAG:BAD:P(A;;FA;;;SY)(A;;FA;;;BA)(A;;FA;;;BU)"),
            0u);
  ASSERT_EQ(win::sim::MakeHardLink(kVictim, PathOf(CurrentName())), 0u);
  auto log = NewLogger();
  Error err = log->Write(ValidRecord());
  EXPECT_TRUE(err.text().starts_with("secure client log file: ")) << err.text();
  EXPECT_EQ(Victim(), "keep");
  EXPECT_EQ(Content(CurrentName()), "keep") << "not made by this write, so not removed";
}

TEST_F(LinkSafetyTest, LogFolderThatIsALinkIsRefused) {
  ASSERT_FALSE(fs::Remove(kLogDir));
  ASSERT_EQ(win::sim::MakeJunction(kLogDir, "C:\\Windows"), 0u);
  auto log = NewLogger();
  Error err = log->Write(ValidRecord());
  EXPECT_TRUE(err.text().starts_with("secure client log directory: ")) << err.text();
  EXPECT_FALSE(fs::Stat(winpath::Join("C:\\Windows", CurrentName())).ok());
}

TEST_F(LinkSafetyTest, NewFileThatCannotBeProtectedIsRemovedAgain) {
  const std::string target = PathOf(CurrentName());
  auto log = NewLogger({.secure = [&](std::string_view path) -> Error {
    return path == target ? MakeError("denied") : Error();
  }});
  EXPECT_EQ(log->Write(ValidRecord()).text(), "secure client log file: denied");
  EXPECT_TRUE(Names().empty());
}

}  // namespace
}  // namespace vx::clientlog
