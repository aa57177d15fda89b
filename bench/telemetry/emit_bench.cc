// One emit rewrites the engine spool and its backup under the reporter's
// lock: its cost is the cost of every event the program records. Its
// yardstick is the host doing the two replaces of the same size directly
// (BM_EmitAgainstHostReplaces: batches of each alternated, ten pairs).
#include <benchmark/benchmark.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "base/atomic_file.h"
#include "base/fs.h"
#include "bench_support.h"
#include "support/host_replace.h"
#include "support/spread.h"
#include "telemetry/event_record.h"
#include "telemetry/reporter.h"

namespace {

using vx::telemetry::Event;
using vx::telemetry::Extra;
using vx::telemetry::Reporter;
using vx::telemetry::bench::BenchMachine;
using vx::telemetry::bench::kSpoolPath;
using vx::telemetry::bench::QuietConsole;

constexpr const char* kSpoolFolder = "C:\\ProgramData\\VivuZaruvuVeDa";

Extra TypicalExtra() { return {{"node_id", "0123456789ab"}, {"queued_ms", 12}, {"mode", "auto"}}; }

// Close to the size bound, so that no event is cut.
Extra LargeExtra() { return {{"note", std::string(61000, 'x')}}; }

Event SpooledEvent(int i, const Extra& extra) {
  Event e;
  e.ts = 1760000000000 + i;
  e.session = "0123456789abcdef";
  e.app_session = "fedcba9876543210";
  e.event_id = std::string(64, 'a');
  e.machine_id = "m-0001";
  e.version = "1.9.12";
  e.os = "windows/amd64";
  e.step = "config_fetch";
  e.result = "ok";
  e.duration_ms = 42;
  e.extra = extra;
  return e;
}

// The spool with `waiting` events of this kind.
bool WriteSpool(int waiting, const Extra& extra) {
  std::vector<Event> events;
  for (int i = 0; i < waiting; ++i) events.push_back(SpooledEvent(i, extra));
  return !vx::fs::MkdirAll(kSpoolFolder) &&
         !vx::fs::WriteFileAtomic(kSpoolPath, vx::telemetry::EncodeEventArray(events));
}

// An emit with `waiting` events of this kind already spooled.
void RunEmits(benchmark::State& state, const Extra& extra) {
  BenchMachine machine;
  if (!WriteSpool(static_cast<int>(state.range(0)), extra)) {
    state.SkipWithError("cannot write the spool");
    return;
  }
  Reporter reporter = vx::telemetry::bench::NewReporter();
  {
    QuietConsole quiet;
    for (auto _ : state) {
      reporter.Emit("config_fetch", "ok", "", "", std::chrono::milliseconds(42), extra);
    }
  }
  (void)reporter.CloseContext();
  state.SetLabel(vx::telemetry::bench::SpoolSizeLabel(kSpoolPath));
}

void BM_EmitTypical(benchmark::State& state) { RunEmits(state, TypicalExtra()); }
// 50 small events waiting (a few minutes without the service), then the
// spool at its cap of 500. The first grows by one an iteration: few of them.
BENCHMARK(BM_EmitTypical)->Arg(50)->Iterations(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EmitTypical)->Arg(500)->Unit(benchmark::kMicrosecond);

void BM_EmitWorst(benchmark::State& state) { RunEmits(state, LargeExtra()); }
BENCHMARK(BM_EmitWorst)->Arg(500)->Unit(benchmark::kMillisecond);

// Emits at the spool's cap of 500 typical events beside the host's two
// replaces of a spool that size, in batches whose order alternates: the
// ratio of each pair, min / median / max.
void BM_EmitAgainstHostReplaces(benchmark::State& state) {
  constexpr int kBatch = 20;
  using Clock = std::chrono::steady_clock;
  BenchMachine machine;
  vx::bench::HostFolder host;
  if (!WriteSpool(500, TypicalExtra()) || host.dir().empty()) {
    state.SkipWithError("cannot write the spool");
    return;
  }
  Reporter reporter = vx::telemetry::bench::NewReporter();
  // At its cap the spool keeps its size: one emit in, the oldest out.
  reporter.Emit("config_fetch", "ok", "", "", std::chrono::milliseconds(42), TypicalExtra());
  const std::string data(vx::fs::ReadFile(kSpoolPath).value().size(), 'x');
  // The client log writes each emit's line on its own thread after the emit
  // returned: a batch of emits is followed by an untimed pause that lets
  // those lines reach the disk, so that they are not written while the
  // host's batch is timed.
  auto emits = [&] {
    QuietConsole quiet;
    const auto t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      reporter.Emit("config_fetch", "ok", "", "", std::chrono::milliseconds(42), TypicalExtra());
    }
    const auto took = Clock::now() - t0;
    state.PauseTiming();
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    state.ResumeTiming();
    return took;
  };
  auto replaces = [&]() -> std::optional<Clock::duration> {
    const auto t0 = Clock::now();
    for (int i = 0; i < kBatch; ++i) {
      if (!vx::bench::HostAtomicReplace(host.dir(), "spool.json.bak", data) ||
          !vx::bench::HostAtomicReplace(host.dir(), "spool.json", data)) {
        return std::nullopt;
      }
    }
    return Clock::now() - t0;
  };
  std::vector<double> ratios;
  int pair = 0;
  for (auto _ : state) {
    std::optional<Clock::duration> on_host;
    Clock::duration emitted;
    if (pair++ % 2 == 0) {
      emitted = emits();
      on_host = replaces();
    } else {
      on_host = replaces();
      emitted = emits();
    }
    if (!on_host) {
      state.SkipWithError("the host refused a step");
      break;
    }
    ratios.push_back(std::chrono::duration<double>(emitted) /
                     std::chrono::duration<double>(*on_host));
  }
  (void)reporter.CloseContext();
  vx::bench::ReportSpread(state, "ratio", ratios);
  state.SetLabel(vx::telemetry::bench::SpoolSizeLabel(kSpoolPath) + ", load " +
                 vx::bench::LoadAverage());
}
BENCHMARK(BM_EmitAgainstHostReplaces)->Iterations(10)->Unit(benchmark::kMillisecond);

}  // namespace
