// How long a connect takes, from Up to "connected", with the real waits:
// against the development service, the embedded proxy engine, one
// shadowsocks member (ss-server) and the simulated PC the service
// prepares. "Retried" meets one retryable 503 of the configuration fetch
// (its jitter pinned to 0: a 150 ms wait) and one TUN collision (a 3 s
// wait), whose waits add up to 3.15 s; the goal is at most 1.1 times that.
// "Happy" is the same connect without either.
//
//   build/bench/bench/vx_bench --benchmark_filter=Connect
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "base/strcat.h"
#include "devservice/connectivity_target.h"
#include "devservice/pc_preparation.h"
#include "devservice/route_script.h"
#include "devservice/service.h"
#include "devservice/service_model.h"
#include "devservice/time_server.h"
#include "engine/engine.h"
#include "support/bench_machine.h"
#include "support/loopback_services.h"
#include "support/proxy_peers.h"
#include "win/sim/core/testing.h"

namespace vx::engine {
namespace {

using vx::testing::ProxyPeer;

constexpr double kRetryWaitsSeconds = 3.15;
constexpr int kRuns = 3;
constexpr win::DWORD kErrorAlreadyExists = 183;

// One machine, service and peer for the whole run; an engine per connect.
struct Rig {
  vx::bench::SimMachine machine;
  ProxyPeer::Started ss = ProxyPeer::Shadowsocks("aes-256-gcm", "bench");
  std::unique_ptr<devservice::TimeServer> time;
  std::unique_ptr<devservice::ConnectivityTarget> target;
  std::unique_ptr<devservice::Service> service;
  std::string api;
  std::string error;

  Rig() {
    if (!ss) {
      error = ss.error;
      return;
    }
    auto t = devservice::TimeServer::Start();
    auto c = devservice::ConnectivityTarget::Start({.names = {"connectivity.example"}});
    auto s = devservice::Service::Start();
    if (!t.ok() || !c.ok() || !s.ok()) {
      error = "the service's fixtures did not start";
      return;
    }
    time = std::move(*t);
    target = std::move(*c);
    service = std::move(*s);
    if (Error err = devservice::PrepareSimulatedPc(*time, *target, {"connectivity.example"})) {
      error = err.text();
      return;
    }
    api = StrCat("127.0.0.1:", vx::testing::FreeLoopbackPort());
    service->SetDefault("/log/engine", devservice::ScriptedAnswer::Status(503));
    if (Error err = service->model().SetConfigDocument(
            StrCat(R"({"inbounds":[{"type":"tun","tag":"tun-in","address":["172.19.0.1/30"],)",
                   R"("auto_route":true}],"outbounds":[)",
                   R"({"type":"selector","tag":"proxy","outbounds":["ss"]},)",
                   R"({"type":"shadowsocks","tag":"ss","server":"127.0.0.1","server_port":)",
                   ss->port(), R"(,"method":"aes-256-gcm","password":"bench"},)",
                   R"({"type":"direct","tag":"direct"}],"route":{"final":"proxy"},)",
                   R"("experimental":{"clash_api":{"external_controller":")", api, R"("}}})"))) {
      error = err.text();
    }
  }

  Options EngineOptions() const {
    Options o;
    o.server = service->base_url();
    o.machine_id = "m-0001";
    o.version = "1.9.12";
    o.locale = "zh-CN";
    o.console = [](std::string_view) {};
    o.reporter.spool_path = "";
    o.client.config_retry_jitter = [](SteadyDuration) { return SteadyDuration::zero(); };
    o.clash_api = api;
    o.failover.delay_target = "https://connectivity.example/generate_204";
    return o;
  }
};

void Connect(benchmark::State& state, bool retried) {
  Rig rig;
  if (!rig.error.empty()) {
    state.SkipWithError(rig.error.c_str());
    return;
  }
  for (auto _ : state) {
    if (retried) {
      rig.service->Script(devservice::kConfigEnginePath, {.status = 503});
      win::sim::InjectFault(
          {.function = "WintunCreateAdapter", .error = kErrorAlreadyExists, .count = 1});
    }
    auto engine = Engine::New(rig.EngineOptions());
    const SteadyTime start = SteadyClock::now();
    Error err = engine->Up();
    const SteadyDuration took = SteadyClock::now() - start;
    if (err) {
      state.SkipWithError(err.text().c_str());
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    if (Error down = engine->Down()) {
      state.SkipWithError(down.text().c_str());
      break;
    }
  }
  if (retried) state.counters["goal_s"] = 1.1 * kRetryWaitsSeconds;
}

void BM_ConnectRetried(benchmark::State& state) { Connect(state, true); }
void BM_ConnectHappy(benchmark::State& state) { Connect(state, false); }

BENCHMARK(BM_ConnectRetried)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRuns);
BENCHMARK(BM_ConnectHappy)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRuns);

}  // namespace
}  // namespace vx::engine
