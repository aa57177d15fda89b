// How long a connect takes, from Up to "connected", with the real waits:
// against the development service, the embedded proxy engine, one
// shadowsocks member (ss-server) and the simulated PC the service
// prepares. "Retried" meets one retryable 503 of the configuration fetch
// (its jitter pinned to 0: a 150 ms wait) and one TUN collision (a 3 s
// wait), whose waits add up to 3.15 s; the goal is at most 1.1 times that.
// "Happy" is the same connect without either. connect_ms_min/med/max
// spread the connects.
//
//   build/bench/bench/vx_bench --benchmark_filter=Connect
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "devservice/route_script.h"
#include "engine/engine.h"
#include "support/connect_rig.h"
#include "support/spread.h"
#include "win/sim/core/testing.h"

namespace vx::engine {
namespace {

constexpr double kRetryWaitsSeconds = 3.15;
constexpr int kRuns = 3;
constexpr win::DWORD kErrorAlreadyExists = 183;

Options EngineOptions(const vx::bench::ConnectRig& rig) {
  Options o = rig.EngineOptions();
  o.client.config_retry_jitter = [](SteadyDuration) { return SteadyDuration::zero(); };
  return o;
}

// One machine, service and peer for the whole run; an engine per connect.
void Connect(benchmark::State& state, bool retried) {
  vx::bench::ConnectRig rig;
  if (!rig.error().empty()) {
    state.SkipWithError(rig.error().c_str());
    return;
  }
  std::vector<double> connects_ms;
  for (auto _ : state) {
    if (retried) {
      rig.service().Script(devservice::kConfigEnginePath, {.status = 503});
      win::sim::InjectFault(
          {.function = "WintunCreateAdapter", .error = kErrorAlreadyExists, .count = 1});
    }
    auto engine = Engine::New(EngineOptions(rig));
    const SteadyTime start = SteadyClock::now();
    Error err = engine->Up();
    const SteadyDuration took = SteadyClock::now() - start;
    if (err) {
      state.SkipWithError(err.text().c_str());
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    connects_ms.push_back(std::chrono::duration<double, std::milli>(took).count());
    if (Error down = engine->Down()) {
      state.SkipWithError(down.text().c_str());
      break;
    }
  }
  if (retried) state.counters["goal_s"] = 1.1 * kRetryWaitsSeconds;
  vx::bench::ReportSpread(state, "connect_ms", connects_ms);
  state.SetLabel("load " + vx::bench::LoadAverage());
}

void BM_ConnectRetried(benchmark::State& state) { Connect(state, true); }
void BM_ConnectHappy(benchmark::State& state) { Connect(state, false); }

BENCHMARK(BM_ConnectRetried)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRuns);
BENCHMARK(BM_ConnectHappy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRuns);

}  // namespace
}  // namespace vx::engine
