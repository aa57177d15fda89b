// One funnel emit rewrites the funnel spool and its backup under the
// reporter's lock; the hotspot controller emits one per client change.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>

#include "base/fs.h"
#include "base/winpath.h"
#include "bench_support.h"
#include "telemetry/funnel/funnel_event.h"
#include "telemetry/funnel/funnel_spool.h"
#include "telemetry/reporter.h"

namespace {

using vx::telemetry::FunnelQueue;
using vx::telemetry::QueuedFunnelEvent;
using vx::telemetry::Reporter;
using vx::telemetry::bench::BenchMachine;
using vx::telemetry::bench::kSpoolPath;
using vx::telemetry::bench::QuietConsole;

constexpr const char* kAttempt = "0123456789abcdef";

QueuedFunnelEvent SpooledRecord(int i) {
  char id[65];
  std::snprintf(id, sizeof id, "%064x", i);
  QueuedFunnelEvent r;
  r.machine_id = "m-0001";
  r.version = "1.9.12";
  r.event.event_id = id;
  r.event.event_name = "hotspot_client_joined";
  r.event.event_at = 1760000000000 + i;
  r.event.app_session = "fedcba9876543210";
  r.event.attempt_session = kAttempt;
  r.event.device_hash = "00112233445566ff";
  r.event.attributes = {{"source", "dhcp_ack"}, {"join_latency_ms", 1200}};
  return r;
}

// An emit with `waiting` records already spooled (1000 is the cap: the
// spool then stays full).
void BM_FunnelEmit(benchmark::State& state) {
  BenchMachine machine;
  FunnelQueue waiting;
  for (int i = 0; i < state.range(0); ++i) waiting.push_back(SpooledRecord(i));
  const std::string funnel_path = vx::telemetry::DefaultFunnelSpoolPath(kSpoolPath);
  if (vx::fs::MkdirAll(vx::winpath::Dir(funnel_path)) ||
      vx::telemetry::RewriteFunnelSpool(funnel_path, waiting)) {
    state.SkipWithError("cannot write the funnel spool");
    return;
  }
  // The default spool path is kSpoolPath on the bench machine.
  Reporter reporter = vx::telemetry::bench::NewReporter();
  const nlohmann::json attrs = {{"previous_count", 1}, {"client_count", 2}};
  {
    QuietConsole quiet;
    for (auto _ : state) {
      benchmark::DoNotOptimize(
          reporter.EmitFunnelForAttempt("hotspot_client_count_changed", kAttempt, attrs));
    }
  }
  (void)reporter.CloseContext();
  state.SetLabel(vx::telemetry::bench::SpoolSizeLabel(funnel_path));
}
BENCHMARK(BM_FunnelEmit)->Arg(50)->Iterations(50)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FunnelEmit)->Arg(1000)->Unit(benchmark::kMicrosecond);

}  // namespace
