// Records per second the client log's writer keeps: each record is opened,
// checked, protected, written, flushed and closed through the Windows
// layer, the folder's limits checked after it. Beside it, the host doing
// the same open-append-fsync-close steps directly on a folder of its own on
// the same disk, steady and rotating its file at the same size, so the
// log's own cost reads as a ratio: "of_host" is the log's records per
// second over the host's, in wall time (the flush to disk is most of a
// record's cost).
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>

#include "base/atomic_file.h"
#include "base/fs.h"
#include "base/strcat.h"
#include "base/winpath.h"
#include "clientlog/logger.h"
#include "support/bench_machine.h"
#include "support/host_replace.h"
#include "winprivate/secure_admin_system_path.h"

namespace {

constexpr const char* kLogDir = "C:\\ProgramData\\VivuZaruvuVeDa\\logs";
// Rotating: a file limit small enough to turn every few hundred records.
constexpr std::int64_t kRotatingFileBytes = 64 << 10;
// Steady: nothing rotates or goes during a run.
constexpr std::int64_t kSteadyFileBytes = std::int64_t{1} << 40;

vx::clientlog::Record TypicalRecord() {
  vx::clientlog::Record r;
  r.event_id = std::string(64, 'a');
  r.event = "engine_start";
  r.result = "ok";
  return r;
}

// The host's steps for one record: the size looked up (and the file moved
// to its ".1" name past the limit), then open for append, write, fsync and
// close. False when the host refused a step.
bool HostAppend(const std::string& target, const std::string& line, std::int64_t max_file_bytes) {
  struct stat st {};
  if (::stat(target.c_str(), &st) == 0 &&
      st.st_size + static_cast<std::int64_t>(line.size()) > max_file_bytes) {
    if (std::rename(target.c_str(), (target + ".1").c_str()) != 0) return false;
  }
  int fd = ::open(target.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = ::write(fd, line.data(), line.size()) == static_cast<ssize_t>(line.size());
  ok = ::fsync(fd) == 0 && ok;
  return ::close(fd) == 0 && ok;
}

// Each iteration writes one record through the log and has the host
// append one line, alternately, so that both see the same disk at the
// same moment: on a shared machine the flush times of two separate runs
// differ more than the log's own cost.
// `earlier` log files of past days (64 KiB each, protected) in the folder
// before the run: the ones each record's limit check lists and sizes.
bool PlantEarlierFiles(int earlier) {
  if (vx::fs::MkdirAll(kLogDir)) return false;
  for (int day = 1; day <= earlier; ++day) {
    const std::string path =
        vx::winpath::Join(kLogDir, vx::StrCat("client-202601", day < 10 ? "0" : "", day, ".jsonl"));
    if (vx::fs::WriteFileAtomic(path, std::string(64 << 10, 'x')) ||
        vx::winprivate::SecureAdminSystemPath(path)) {
      return false;
    }
  }
  return true;
}

void RunBeside(benchmark::State& state, std::int64_t max_file_bytes) {
  vx::bench::SimMachine machine;
  vx::bench::HostFolder folder;
  if (!PlantEarlierFiles(static_cast<int>(state.range(0)))) {
    state.SkipWithError("cannot plant the earlier files");
    return;
  }
  auto log = vx::clientlog::Logger::New({.dir = kLogDir,
                                         .app_version = "1.9.12",
                                         .app_session = "0123456789abcdef",
                                         .max_file_bytes = max_file_bytes,
                                         .max_total_bytes = std::int64_t{1} << 40});
  if (!log.ok() || folder.dir().empty()) {
    state.SkipWithError("cannot make the log or the host folder");
    return;
  }
  const std::string host_target = folder.dir() + "/client-20260314.jsonl";
  // About the size of the log's own line for the same record.
  const std::string host_line(300, 'x');
  const vx::clientlog::Record record = TypicalRecord();
  using Clock = std::chrono::steady_clock;
  Clock::duration in_log{}, in_host{};
  for (auto _ : state) {
    const auto start = Clock::now();
    if (vx::Error err = (*log)->Write(record)) {
      state.SkipWithError(err.text().c_str());
      return;
    }
    const auto logged = Clock::now();
    if (!HostAppend(host_target, host_line, max_file_bytes)) {
      state.SkipWithError("the host refused a step");
      return;
    }
    in_log += logged - start;
    in_host += Clock::now() - logged;
  }
  const double n = static_cast<double>(state.iterations());
  const double log_s = std::chrono::duration<double>(in_log).count();
  const double host_s = std::chrono::duration<double>(in_host).count();
  state.counters["records_per_s"] = n / log_s;
  state.counters["host_per_s"] = n / host_s;
  state.counters["of_host"] = host_s / log_s;
}

void BM_ClientLogWriteSteady(benchmark::State& state) { RunBeside(state, kSteadyFileBytes); }
// A fresh folder, and one holding 14 files of earlier days (16 with the
// current file and its rotation: the default count limit).
BENCHMARK(BM_ClientLogWriteSteady)
    ->Arg(0)
    ->Arg(14)
    ->MinTime(2.0)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

// Enough records that the file turns a few times in every run.
void BM_ClientLogWriteRotating(benchmark::State& state) { RunBeside(state, kRotatingFileBytes); }
BENCHMARK(BM_ClientLogWriteRotating)
    ->Arg(0)
    ->Arg(14)
    ->MinTime(2.0)
    ->UseRealTime()
    ->Unit(benchmark::kMicrosecond);

}  // namespace
