// Shared set-up of the client log tests: a fresh simulated machine, a wall
// clock the test sets, and a look at the log folder from outside.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "base/atomic_file.h"
#include "base/fs.h"
#include "base/winpath.h"
#include "clientlog/log_paths.h"
#include "clientlog/logger.h"
#include "support/sim_machine.h"
#include "win/sim/core/testing.h"

namespace vx::clientlog {

inline constexpr const char* kLogDir = "C:\\ProgramData\\VivuZaruvuVeDa\\logs";
inline constexpr const char* kAppSession = "0123456789abcdef";

class SettableClock {
 public:
  std::chrono::system_clock::time_point Now() const {
    std::lock_guard lock(mu_);
    return now_;
  }
  void Set(std::chrono::system_clock::time_point t) {
    std::lock_guard lock(mu_);
    now_ = t;
  }
  WallNow AsFunction() {
    return [this] { return Now(); };
  }

 private:
  mutable std::mutex mu_;
  // 2026-03-14 12:00:00.123456789 UTC: noon, so the local date is the same
  // day in nearly every zone.
  std::chrono::system_clock::time_point now_{std::chrono::nanoseconds(1773489600123456789)};
};

inline Record ValidRecord(std::string event = "engine_start") {
  Record r;
  r.event_id = std::string(64, 'a');
  r.event = std::move(event);
  r.result = "ok";
  return r;
}

class ClientLogTest : public testing::SimMachineTest {
 protected:
  // A logger in kLogDir on the test's clock; limits and protection as
  // `config` says, else the defaults.
  std::unique_ptr<Logger> NewLogger(LoggerConfig config = {}) {
    if (config.dir.empty()) config.dir = kLogDir;
    if (config.app_version.empty()) config.app_version = "1.9.12";
    if (config.app_session.empty()) config.app_session = kAppSession;
    if (!config.now) config.now = clock_.AsFunction();
    auto log = Logger::New(std::move(config));
    EXPECT_TRUE(log.ok()) << log.error().text();
    return log.ok() ? std::move(*log) : nullptr;
  }

  std::string CurrentName() const { return CurrentLogFileName(clock_.Now()); }
  static std::string PathOf(std::string_view name) { return winpath::Join(kLogDir, name); }

  static std::string Content(std::string_view name) {
    auto bytes = fs::ReadFile(PathOf(name));
    return bytes.ok() ? *bytes : std::string();
  }
  static std::vector<std::string> Lines(std::string_view name) {
    std::vector<std::string> out;
    const std::string all = Content(name);
    for (size_t start = 0; start < all.size();) {
      size_t end = all.find('\n', start);
      if (end == std::string::npos) end = all.size();
      out.push_back(all.substr(start, end - start));
      start = end + 1;
    }
    return out;
  }
  // The names in the log folder, sorted.
  static std::vector<std::string> Names() {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : std::filesystem::directory_iterator(win::sim::HostPath(kLogDir), ec)) {
      out.push_back(e.path().filename().string());
    }
    std::sort(out.begin(), out.end());
    return out;
  }

  // A file put in the folder by hand, last written at `unix_seconds`.
  static void Plant(std::string_view name, size_t bytes, int64_t unix_seconds) {
    ASSERT_FALSE(fs::MkdirAll(kLogDir));
    ASSERT_FALSE(fs::WriteFileAtomic(PathOf(name), std::string(bytes, 'x')));
    SetModified(name, unix_seconds);
  }
  static void SetModified(std::string_view name, int64_t unix_seconds) {
    const std::string host = win::sim::HostPath(PathOf(name));
    struct timespec times[2] = {{unix_seconds, 0}, {unix_seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, host.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << host;
  }

  SettableClock clock_;
};

}  // namespace vx::clientlog
