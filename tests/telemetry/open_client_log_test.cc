// The reporter's own client log: the clientlog writer in "logs" beside the
// spool.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

#include "reporter_fixture.h"
#include "win/sim/core/testing.h"

namespace vx::telemetry {
namespace {

// Must equal the folder the reporter works out for itself, because the first test passes no log
// folder. It lies under the same ProgramData folder as the spool.
constexpr const char* kLogFolder = "C:\\ProgramData\\VivuZaruvuVeDa\\logs";

// Reads each file in the simulated folder through its host path. A missing folder sets ec and
// gives an empty list, while a line that is not JSON throws and fails the test.
std::vector<nlohmann::json> LogLines() {
  std::vector<nlohmann::json> out;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator(win::sim::HostPath(kLogFolder), ec)) {
    std::ifstream in(e.path());
    for (std::string line; std::getline(in, line);) out.push_back(nlohmann::json::parse(line));
  }
  return out;
}

class OpenClientLogTest : public ReporterTest {};

TEST_F(OpenClientLogTest, EventsReachTheLogFolderBesideTheSpool) {
  // Uses Reporter::New because the fixture's Make would put in the recording log, and then no file
  // would be written.
  Reporter r = Reporter::New(TestIdentity(), {.upload_retry_waits = {}});
  r.Emit("route_snapshot", kResultFail, " Route_Failed ", "secret text",
         std::chrono::milliseconds(3),
         {{"capture_phase", "cleanup"}, {"spool", "engine"}, {"ssid", "HomeNet"}});
  ASSERT_FALSE(r.CloseContext());

  std::vector<nlohmann::json> lines = LogLines();
  ASSERT_EQ(lines.size(), 1u);
  const nlohmann::json& line = lines[0];
  EXPECT_EQ(line["event"], "route_snapshot");
  EXPECT_EQ(line["result"], "fail");
  // The code arrives trimmed and in lower case: " Route_Failed " becomes "route_failed".
  EXPECT_EQ(line["error_code"], "route_failed");
  EXPECT_EQ(line["duration_ms"], 3);
  EXPECT_EQ(line["app_session"], r.AppSession());
  EXPECT_EQ(line["app_version"], "1.9.12");
  EXPECT_EQ(line["build_commit"], "abc1234");
  EXPECT_EQ(line["attrs"], (nlohmann::json{{"spool", "engine"}}))
      << "a key the log does not take is left out; the record still arrives";
  EXPECT_EQ(line.dump().find("secret"), std::string::npos);
}

TEST_F(OpenClientLogTest, NoClientLogForAFolderOrSessionItCannotUse) {
  auto log = OpenClientLog({.dir = "", .app_version = "1.9.12", .app_session = "0123456789abcdef"});
  EXPECT_NE(log, nullptr) << "ProgramData is set on the test machine";
  EXPECT_EQ(OpenClientLog({.dir = "logs", .app_session = "0123456789abcdef"}), nullptr)
      << "a relative folder";
  // The folder is usable here, so only the session, which is not lower-case hex, can cause the
  // null.
  EXPECT_EQ(OpenClientLog({.dir = kLogFolder, .app_session = "XYZ"}), nullptr);
}

}  // namespace
}  // namespace vx::telemetry
