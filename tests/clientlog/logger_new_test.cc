/*
 * Checks what Logger::New settles before anything is written: the folder it will use and the form
 * of the app session. A table pairs a configured folder with two environment variables and expects
 * either the resulting path or an error code. The last test shows that creating a logger leaves
 * the disk alone.
 */
#include <gtest/gtest.h>

#include "client_log_fixture.h"
#include "clientlog/errors.h"

namespace vx::clientlog {
namespace {

using LoggerNewTest = ClientLogTest;

TEST_F(LoggerNewTest, FolderComesFromTheCallerOrTheDataFolder) {
  struct Case {
    const char* dir;
    const char* program_data;  // null: unset
    const char* local_app_data;
    const char* want;  // null: New fails
    std::string_view code;
  };
  // Blanks around a path are trimmed, and a variable holding only a blank counts as unset, so
  // LOCALAPPDATA is used next. "\\logs" has a root but no drive, so it is refused like the plain
  // relative "logs".
  const Case cases[] = {
      {" C:\\Logs ", "C:\\ProgramData", "C:\\Users\\vx\\AppData\\Local", "C:\\Logs", ""},
      {"", "C:\\ProgramData", "C:\\Users\\vx\\AppData\\Local",
       "C:\\ProgramData\\VivuZaruvuVeDa\\logs", ""},
      {"", "  C:\\ProgramData  ", nullptr, "C:\\ProgramData\\VivuZaruvuVeDa\\logs", ""},
      {"", " ", "C:\\Users\\vx\\AppData\\Local",
       "C:\\Users\\vx\\AppData\\Local\\VivuZaruvuVeDa\\logs", ""},
      {"", nullptr, nullptr, nullptr, kBaseUnavailable},
      {"logs", "C:\\ProgramData", nullptr, nullptr, kDirNotAbsolute},
      {"\\logs", "C:\\ProgramData", nullptr, nullptr, kDirNotAbsolute},
  };
  for (const Case& c : cases) {
    // Both variables are set or unset for each row, so no row sees the values of the one before.
    testing::SetEnvironment("ProgramData", c.program_data);
    testing::SetEnvironment("LOCALAPPDATA", c.local_app_data);
    auto log = Logger::New({.dir = c.dir, .app_session = kAppSession});
    if (c.want == nullptr) {
      ASSERT_FALSE(log.ok()) << c.dir;
      EXPECT_EQ(log.error().code(), c.code) << c.dir << ": " << log.error().text();
      continue;
    }
    ASSERT_TRUE(log.ok()) << c.dir << ": " << log.error().text();
    EXPECT_EQ((*log)->dir(), c.want);
  }
}

TEST_F(LoggerNewTest, RefusesAnAppSessionOfAnotherForm) {
  // Empty, upper-case hex, 15 characters and 17 characters: the accepted form is exactly 16
  // lower-case hex digits.
  for (const char* session : {"", "0123456789ABCDEF", "0123456789abcde", "0123456789abcdef0"}) {
    auto log = Logger::New({.dir = kLogDir, .app_session = session});
    ASSERT_FALSE(log.ok()) << session;
    EXPECT_EQ(log.error().text(), "invalid app session");
  }
}

TEST_F(LoggerNewTest, MakesNoFolderUntilTheFirstRecord) {
  auto log = NewLogger();
  EXPECT_TRUE(Names().empty());
  // Names() is also empty for a folder that exists with nothing in it, so only this look-up shows
  // that the folder was not made.
  EXPECT_FALSE(fs::Stat(kLogDir).ok());
}

}  // namespace
}  // namespace vx::clientlog
