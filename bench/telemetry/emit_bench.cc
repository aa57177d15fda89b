// One emit rewrites the engine spool and its backup under the reporter's
// lock: its cost is the cost of every event the program records.
#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>
#include <string>

#include "base/atomic_file.h"
#include "base/fs.h"
#include "bench_support.h"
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

// An emit with `waiting` events of this kind already spooled.
void RunEmits(benchmark::State& state, const Extra& extra) {
  BenchMachine machine;
  std::vector<Event> waiting;
  for (int i = 0; i < state.range(0); ++i) waiting.push_back(SpooledEvent(i, extra));
  if (vx::fs::MkdirAll(kSpoolFolder) ||
      vx::fs::WriteFileAtomic(kSpoolPath, vx::telemetry::EncodeEventArray(waiting))) {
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

}  // namespace
