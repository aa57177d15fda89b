// What the telemetry benchmarks share: a simulated machine of their own,
// a reporter on it and a quiet console.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "base/fs.h"
#include "support/bench_machine.h"
#include "telemetry/reporter.h"

namespace vx::telemetry::bench {

using BenchMachine = vx::bench::SimMachine;

// The engine spool's default path on the bench machine.
inline constexpr const char* kSpoolPath = "C:\\ProgramData\\VivuZaruvuVeDa\\telemetry-spool.json";

// A reporter with its default spools; nothing listens at its server.
inline Reporter NewReporter() {
  return Reporter::New({.server = "http://127.0.0.1:1",
                        .machine_id = "m-0001",
                        .version = "1.9.12",
                        .locale = "zh-CN"});
}

// The size of the spool at `path`, as the run's label.
inline std::string SpoolSizeLabel(const std::string& path) {
  return std::to_string(vx::fs::ReadFile(path).value().size()) + " spool bytes";
}

// The reporter's console lines go to /dev/null while it lives: a terminal
// would dominate the measurement.
class QuietConsole {
 public:
  QuietConsole() {
    std::fflush(stdout);
    saved_ = ::dup(STDOUT_FILENO);
    const int null_fd = ::open("/dev/null", O_WRONLY);
    if (null_fd >= 0) {
      ::dup2(null_fd, STDOUT_FILENO);
      ::close(null_fd);
    }
  }
  ~QuietConsole() {
    std::fflush(stdout);
    if (saved_ >= 0) {
      ::dup2(saved_, STDOUT_FILENO);
      ::close(saved_);
    }
  }

 private:
  int saved_ = -1;
};

}  // namespace vx::telemetry::bench
