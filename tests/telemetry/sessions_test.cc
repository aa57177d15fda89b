/*
 * Checks which identifiers a reporter keeps and which it replaces, what a captured scope carries,
 * and where the spools go by default. The app session lasts as long as the reporter, while
 * NewSession replaces the session that later scopes see.
 */
#include <gtest/gtest.h>

#include "base/hex.h"
#include "reporter_fixture.h"

namespace vx::telemetry {
namespace {

class SessionsTest : public ReporterTest {};

TEST_F(SessionsTest, AppSessionIsFixedAndSessionsAreReplaced) {
  Reporter r = Make();
  const std::string app = r.AppSession();
  const std::string first = r.CaptureScope().session;
  EXPECT_TRUE(IsLowerHex(app, 16)) << app;
  EXPECT_TRUE(IsLowerHex(first, 16)) << first;

  const std::string next = r.NewSession();
  EXPECT_TRUE(IsLowerHex(next, 16)) << next;
  EXPECT_NE(next, first);
  EXPECT_EQ(r.CaptureScope().session, next);
  EXPECT_EQ(r.AppSession(), app);
  EXPECT_NE(Make().AppSession(), app) << "each reporter has its own app session";
}

TEST_F(SessionsTest, ScopeCopiesTheNineValues) {
  Reporter r = Make();
  ExpectTestIdentityScope(r.CaptureScope(), r);
}

TEST_F(SessionsTest, DefaultSpoolPathsComeFromTheDataFolder) {
  // Made without the fixture's Make, which would set a recording client log and so hide whether
  // the default one was opened.
  Reporter r = Reporter::New(TestIdentity());
  EXPECT_EQ(Core(r).spool_path, "C:\\ProgramData\\VivuZaruvuVeDa\\telemetry-spool.json");
  EXPECT_EQ(Core(r).funnel.spool_path, "C:\\ProgramData\\VivuZaruvuVeDa\\funnel-spool.json");
  EXPECT_NE(Core(r).client_log, nullptr) << "the client log beside the spools";
}

}  // namespace
}  // namespace vx::telemetry
