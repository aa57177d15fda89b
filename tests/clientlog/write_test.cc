// One record, validated and appended as one line.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/strcat.h"
#include "base/time_format.h"
#include "client_log_fixture.h"
#include "clientlog/errors.h"
#include "clientlog/record_json.h"
#include "win/errors.h"
#include "win/sim/files/files_testing.h"
#include "winprivate/secure_admin_system_path.h"

namespace vx::clientlog {
namespace {

class WriteTest : public ClientLogTest {};

TEST_F(WriteTest, StampsTheRecordAndAppendsOneLinePerRecord) {
  auto log = NewLogger({.build_commit = "abc1234", .build_time = "2026-01-02T03:04:05Z"});
  Record first = ValidRecord("engine_start");
  first.app_session = "ffffffffffffffff";  // the writer's own wins
  first.ts = "yesterday";
  ASSERT_FALSE(log->Write(first));
  Record second = ValidRecord("engine_stop");
  second.attrs = {{"mode", std::string("auto")}};
  ASSERT_FALSE(log->Write(second));

  EXPECT_EQ(Names(), std::vector<std::string>{CurrentName()});
  const std::vector<std::string> lines = Lines(CurrentName());
  ASSERT_EQ(lines.size(), 2u);
  auto line = nlohmann::json::parse(lines[0]);
  EXPECT_EQ(line["schema_version"], 1);
  EXPECT_EQ(line["ts"], FormatRfc3339Nano(clock_.Now()));
  // Fixes the format itself: the line above would still pass if the formatter dropped digits,
  // since both sides use it.
  EXPECT_EQ(line["ts"], "2026-03-14T12:00:00.123456789Z");
  EXPECT_EQ(line["app_version"], "1.9.12");
  EXPECT_EQ(line["build_commit"], "abc1234");
  EXPECT_EQ(line["build_time"], "2026-01-02T03:04:05Z");
  EXPECT_EQ(line["app_session"], kAppSession);
  EXPECT_EQ(line["event"], "engine_start");
  EXPECT_EQ(nlohmann::json::parse(lines[1])["attrs"], (nlohmann::json{{"mode", "auto"}}));
  EXPECT_TRUE(Content(CurrentName()).ends_with("\n"));
}

TEST_F(WriteTest, FolderAndFileAreProtected) {
  auto log = NewLogger();
  ASSERT_FALSE(log->Write(ValidRecord()));
  // No secure hook is configured, so this exercises the logger's default protection, on the folder
  // as well as on the file.
  for (const std::string& path : {std::string(kLogDir), PathOf(CurrentName())}) {
    EXPECT_NE(win::sim::SecuritySddl(path).find(winprivate::kAdminSystemSddl), std::string::npos)
        << path << ": " << win::sim::SecuritySddl(path);
  }
}

TEST_F(WriteTest, RefusedRecordWritesNothing) {
  auto log = NewLogger();
  Record bad = ValidRecord();
  bad.result = "done";
  EXPECT_EQ(log->Write(bad).code(), kInvalidIdentity);
  // Validation comes before any work on the disk, so a refused record leaves no log file behind.
  EXPECT_TRUE(Names().empty());
}

// An app version that makes the line of ValidRecord() exactly `bytes`
// long, line feed included (the version is the one free-form field).
std::string VersionForLine(const SettableClock& clock, size_t bytes) {
  // Must carry the same fields as the line the logger will write, or the length is off; the build
  // fields stay empty because the test does not configure them.
  Record r = ValidRecord();
  r.schema_version = kSchemaVersion;
  r.ts = FormatRfc3339Nano(clock.Now());
  r.app_session = kAppSession;
  // Relies on the app_version key being in the line even when its value is empty, so that each 'v'
  // adds exactly one byte. `bytes` must not be below the length of that bare line, or the unsigned
  // subtraction wraps.
  return std::string(bytes - EncodeRecordLine(r).size(), 'v');
}

TEST_F(WriteTest, LinesAreBoundedBySixteenKibibytesAndByTheFileLimit) {
  struct Case {
    size_t line;
    int64_t max_file_bytes;  // 0: the default
    bool written;
  };
  // Both bounds are inclusive: 16384 is 16 KiB and passes, one byte more fails. A line of 501
  // bytes with a file limit of 500 would not fit even in an empty file, so rotating could not help
  // and the record is refused.
  const Case cases[] = {
      {16384, 0, true},
      {16385, 0, false},
      {500, 500, true},
      {501, 500, false},
  };
  for (const Case& c : cases) {
    // A new machine for each row gives an empty folder; a file left by an earlier row would upset
    // both the size and the Names() checks.
    testing::ScopedSimMachine machine;
    auto log = NewLogger(
        {.app_version = VersionForLine(clock_, c.line), .max_file_bytes = c.max_file_bytes});
    Error err = log->Write(ValidRecord());
    if (c.written) {
      EXPECT_FALSE(err) << c.line << ": " << err.text();
      EXPECT_EQ(Content(CurrentName()).size(), c.line);
    } else {
      EXPECT_EQ(err.text(), "client log record exceeds bound") << c.line;
      EXPECT_TRUE(Names().empty()) << c.line;
    }
  }
}

TEST_F(WriteTest, FailuresOfTheDiskAreReturned) {
  auto log = NewLogger();
  // Written before the fault is set, so that the file exists and the failure hits an append, not
  // the making of the file.
  ASSERT_FALSE(log->Write(ValidRecord()));
  win::sim::InjectFault({.function = "WriteFile", .error = win::ERROR_DISK_FULL});
  Error err = log->Write(ValidRecord());
  win::sim::ClearFaults();
  EXPECT_TRUE(IsWin32(err, win::ERROR_DISK_FULL)) << err.text();
  // Only the first line is there: the failed append left no partial line behind.
  EXPECT_EQ(Lines(CurrentName()).size(), 1u);
}

}  // namespace
}  // namespace vx::clientlog
