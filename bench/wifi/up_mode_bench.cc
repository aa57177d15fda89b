// How long the controller's connect takes, from UpMode to "on", per mode,
// with the real waits: the embedded proxy engine, the development service,
// an ss-server peer behind a public address of the PC's outside table, and
// the simulated PC the service prepares (Ethernet with the default route,
// a Wi-Fi adapter that hosts the Mobile Hotspot). The fixed waits of a
// mode: the Mobile Hotspot's the machine's 1 s TUN-profile delay and 200 ms
// start; gateway mode's none. The goal is each within its waits + 1 s
// (counter goal_ms). Meanwhile another thread reads the status as fast as
// it can: its p50 and p99 in microseconds, goal p99 <= 1 ms.
//
//   build/bench/bench/vx_bench --benchmark_filter=UpMode
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/strcat.h"
#include "devservice/connectivity_target.h"
#include "devservice/pc_preparation.h"
#include "devservice/service.h"
#include "devservice/service_model.h"
#include "devservice/time_server.h"
#include "support/bench_machine.h"
#include "support/loopback_services.h"
#include "support/proxy_peers.h"
#include "support/spread.h"
#include "wifi/controller/controller.h"

namespace vx::wifi::bench {
namespace {

using vx::testing::ProxyPeer;

constexpr int kRuns = 3;
constexpr const char* kPeerAddress = "192.0.2.41";
constexpr std::uint16_t kPeerPort = 8388;
constexpr const char* kPassword = "bench";
constexpr const char* kDelayTargetName = "connectivity.example";

// One machine, service and peer for the whole run; a controller per mode.
struct Rig {
  vx::bench::SimMachine machine;
  ProxyPeer::Started ss = ProxyPeer::Shadowsocks("aes-256-gcm", kPassword);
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
    auto c = devservice::ConnectivityTarget::Start({.names = {kDelayTargetName}});
    auto s = devservice::Service::Start();
    if (!t.ok() || !c.ok() || !s.ok()) {
      error = "the service's fixtures did not start";
      return;
    }
    time = std::move(*t);
    target = std::move(*c);
    service = std::move(*s);
    service->SetDefault("/log/engine", devservice::ScriptedAnswer::Status(503));
    service->SetDefault("/log/funnel", devservice::ScriptedAnswer::Status(503));
    api = StrCat("127.0.0.1:", vx::testing::FreeLoopbackPort());
    if (Error err = service->model().SetConfigDocument(StrCat(
            R"({"inbounds":[{"type":"tun","tag":"tun-in","address":["172.19.0.1/30"],)",
            R"("auto_route":true}],"outbounds":[)",
            R"({"type":"selector","tag":"proxy","outbounds":["ss"]},)",
            R"({"type":"shadowsocks","tag":"ss","server":")", kPeerAddress, R"(","server_port":)",
            kPeerPort, R"(,"method":"aes-256-gcm","password":")", kPassword, R"("},)",
            R"({"type":"direct","tag":"direct"}],"route":{"final":"proxy"},)",
            R"("experimental":{"clash_api":{"external_controller":")", api, R"("}}})"))) {
      error = err.text();
      return;
    }
    const std::vector<win::DevPcService> peer = {
        {.address = kPeerAddress, .port = kPeerPort, .protocol = 6, .answered_by_port = ss->port()},
        {.address = kPeerAddress,
         .port = kPeerPort,
         .protocol = 17,
         .answered_by_port = ss->port()}};
    if (Error err = devservice::PrepareSimulatedPc(*time, *target, {kDelayTargetName}, "", peer)) {
      error = err.text();
    }
  }

  Options ControllerOptions(const std::string& backend) const {
    Options o;
    o.backend_mode = backend;
    o.engine.server = service->base_url();
    o.engine.clash_api = api;
    o.engine.machine_id = "m-0001";
    o.engine.version = "1.9.12";
    o.engine.locale = "zh-CN";
    o.engine.console = [](std::string_view) {};
    o.engine.reporter.spool_path = "";
    o.engine.reporter.upload_retry_waits = {};
    o.engine.failover.delay_target = StrCat("https://", kDelayTargetName, "/generate_204");
    o.seams.console = [](std::string_view) {};
    return o;
  }
};

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

void UpMode(benchmark::State& state, const std::string& backend, const std::string& mode,
            double fixed_waits_ms) {
  Rig rig;
  if (!rig.error.empty()) {
    state.SkipWithError(rig.error.c_str());
    return;
  }
  std::unique_ptr<Controller> ctl = Controller::New(rig.ControllerOptions(backend));
  std::vector<double> reads_us;
  for (auto _ : state) {
    std::atomic<bool> connecting{true};
    std::vector<double> reads;
    std::jthread reader([&] {
      while (connecting.load()) {
        const SteadyTime start = SteadyClock::now();
        benchmark::DoNotOptimize(ctl->Status());
        reads.push_back(
            std::chrono::duration<double, std::micro>(SteadyClock::now() - start).count());
      }
    });
    const SteadyTime start = SteadyClock::now();
    Error err = ctl->UpMode(mode);
    const SteadyDuration took = SteadyClock::now() - start;
    connecting = false;
    reader.join();
    if (err || ctl->Status().state != State(kStateOn)) {
      state.SkipWithError(err ? err.text().c_str() : "the connect did not end on");
      break;
    }
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    reads_us.insert(reads_us.end(), reads.begin(), reads.end());
    if (Error down = ctl->Down()) {
      state.SkipWithError(down.text().c_str());
      break;
    }
  }
  state.counters["goal_ms"] = fixed_waits_ms + 1000;
  state.counters["status_p50_us"] = Percentile(reads_us, 0.50);
  state.counters["status_p99_us"] = Percentile(reads_us, 0.99);
  state.counters["status_reads"] = static_cast<double>(reads_us.size());
  state.SetLabel("load " + vx::bench::LoadAverage());
}

void BM_UpModeGateway(benchmark::State& state) { UpMode(state, "", "gateway", 0); }
void BM_UpModeMobileHotspot(benchmark::State& state) {
  UpMode(state, "modern", "hotspot", 1000 + 200);
}

BENCHMARK(BM_UpModeGateway)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRuns);
BENCHMARK(BM_UpModeMobileHotspot)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kRuns);

}  // namespace
}  // namespace vx::wifi::bench
