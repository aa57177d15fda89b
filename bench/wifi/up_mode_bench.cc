// How long the controller's connect takes, from UpMode to "on", per mode,
// with the real waits: the embedded proxy engine, the development service,
// an ss-server peer behind a public address of the PC's outside table, and
// the simulated PC the service prepares (Ethernet with the default route,
// a Wi-Fi adapter that hosts the Mobile Hotspot; for the legacy modes also
// its hosted network, SharedAccess running). The fixed waits of a mode
// (counter fixed_waits_ms): the Mobile Hotspot's the machine's 1 s
// TUN-profile delay and 200 ms start; the bypass router's one
// stabilisation round, 250 ms after stopping SharedAccess and 1.8 s after
// configuring; sharing's and gateway mode's none. The goal is each within
// its waits + 1 s (counter goal_ms); up_ms_min/med/max spread the connects
// and at_<step>_ms is the median time into the connect a step was first
// reported. Meanwhile another thread reads the status as fast as it can:
// its p50 and p99 in microseconds, goal p99 <= 1 ms.
//
//   build/release/bench/vx_bench --benchmark_filter=UpMode
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/connect_rig.h"
#include "support/spread.h"
#include "wifi/controller/controller.h"
#include "wifi/dhcp/network_stabilizer.h"
#include "win/environment.h"
#include "win/services.h"
#include "win/sim/network/network_testing.h"
#include "win/sim/services/services_testing.h"
#include "win/sim/wlan/wlan_testing.h"

namespace vx::wifi::bench {
namespace {

constexpr int kRuns = 3;
constexpr const char* kPeerAddress = "192.0.2.41";

enum class Pc { kPlain, kHostedNetwork };

// The hosted network, idle, with its virtual adapter (down until it runs,
// no address yet) and SharedAccess running without the DHCP port, which
// the residue pre-heal would refuse to take from it.
std::string AddHostedNetwork() {
  if (!win::sim::SetHostedNetwork({})) return "the hosted network could not be declared";
  const win::sim::AdapterIdentity hosted = win::sim::AddAdapter(
      {.friendly_name = "Local Area Connection* 12",
       .description = "Microsoft Hosted Network Virtual Adapter",
       .if_type = win::IF_TYPE_IEEE80211,
       .physical_address = "a6-6b-b6-11-22-33",
       .oper_status = win::IfOperStatusDown,
       .hardware = false,
       .component_id = "{5d624f94-8850-40c3-a3fa-a4fd2080baf3}\\vwifimp_wfd",
       .provider_name = "Microsoft",
       .service = "vwifimp",
       .pnp_instance_id = "{5D624F94-8850-40C3-A3FA-A4FD2080BAF3}\\VWIFIMP_WFD\\5&1A2B3C4D&0&11"});
  if (hosted.index == 0) return "the hosted network's adapter could not be added";
  if (!win::sim::SetService({.name = "SharedAccess", .state = win::SERVICE_RUNNING})) {
    return "SharedAccess could not be declared";
  }
  return "";
}

// A variable of this process for the controller made while it lives.
class ScopedVariable {
 public:
  ScopedVariable(std::string_view name, std::string_view value, bool wanted) : name_(name) {
    if (!wanted) return;
    const std::string v(value);
    set_ = win::SetEnvironmentVariableW(name_, &v) == 0;
  }
  ~ScopedVariable() {
    if (set_) (void)win::SetEnvironmentVariableW(name_, nullptr);
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  std::string name_;
  bool set_ = false;
};

// The steps a connect reported, each with when it was first reported.
class StepTimes {
 public:
  void Begin(SteadyTime start) {
    std::lock_guard lock(mu_);
    start_ = start;
    current_.clear();
  }
  void Reached(std::string_view step) {
    const double ms =
        std::chrono::duration<double, std::milli>(SteadyClock::now() - Start()).count();
    std::lock_guard lock(mu_);
    current_.try_emplace(std::string(step), ms);
  }
  void End() {
    std::lock_guard lock(mu_);
    for (const auto& [step, ms] : current_) all_[step].push_back(ms);
  }
  void Report(benchmark::State& state) {
    std::lock_guard lock(mu_);
    for (const auto& [step, ms] : all_)
      state.counters["at_" + step + "_ms"] = vx::bench::Median(ms);
  }

 private:
  SteadyTime Start() {
    std::lock_guard lock(mu_);
    return start_;
  }

  std::mutex mu_;
  SteadyTime start_{};
  std::map<std::string, double> current_;
  std::map<std::string, std::vector<double>> all_;
};

Options ControllerOptions(const vx::bench::ConnectRig& rig, const std::string& backend,
                          StepTimes& steps) {
  Options o;
  o.backend_mode = backend;
  o.engine = rig.EngineOptions();
  o.engine.reporter.upload_retry_waits = {};
  o.seams.console = [](std::string_view) {};
  o.seams.attempt_step = [&steps](std::string_view step) { steps.Reached(step); };
  return o;
}

double Percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[std::min(v.size() - 1, static_cast<std::size_t>(p * static_cast<double>(v.size())))];
}

// The error's text and each cause's a text does not already hold: some
// records keep their cause out of their own text.
std::string ChainText(const Error& err) {
  std::string out = err.text();
  for (const Error* c = &err.cause(); *c; c = &c->cause()) {
    if (out.find(c->text()) == std::string::npos) out += " <- " + c->text();
  }
  return out;
}

struct Mode {
  std::string backend;
  std::string mode;
  Pc pc = Pc::kPlain;
  bool use_ics = false;  // VX_USE_ICS on while the controller is made
  double fixed_waits_ms = 0;
};

void UpMode(benchmark::State& state, const Mode& m) {
  vx::bench::ConnectRig rig({.peer_address = kPeerAddress});
  if (!rig.error().empty()) {
    state.SkipWithError(rig.error().c_str());
    return;
  }
  if (m.pc == Pc::kHostedNetwork) {
    if (const std::string err = AddHostedNetwork(); !err.empty()) {
      state.SkipWithError(err.c_str());
      return;
    }
  }
  StepTimes steps;
  std::unique_ptr<Controller> ctl;
  {
    ScopedVariable ics(kEnvUseICS, kSwitchOn, m.use_ics);
    ctl = Controller::New(ControllerOptions(rig, m.backend, steps));
  }
  std::vector<double> reads_us;
  std::vector<double> ups_ms;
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
    steps.Begin(start);
    Error err = ctl->UpMode(m.mode);
    const SteadyDuration took = SteadyClock::now() - start;
    connecting = false;
    reader.join();
    if (err || ctl->Status().state != State(kStateOn)) {
      state.SkipWithError(err ? ChainText(err).c_str() : "the connect did not end on");
      break;
    }
    steps.End();
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    ups_ms.push_back(std::chrono::duration<double, std::milli>(took).count());
    reads_us.insert(reads_us.end(), reads.begin(), reads.end());
    if (Error down = ctl->Down()) {
      state.SkipWithError(ChainText(down).c_str());
      break;
    }
  }
  ctl.reset();
  state.counters["fixed_waits_ms"] = m.fixed_waits_ms;
  state.counters["goal_ms"] = m.fixed_waits_ms + 1000;
  vx::bench::ReportSpread(state, "up_ms", ups_ms);
  state.counters["status_p50_us"] = Percentile(reads_us, 0.50);
  state.counters["status_p99_us"] = Percentile(reads_us, 0.99);
  state.counters["status_reads"] = static_cast<double>(reads_us.size());
  steps.Report(state);
  state.SetLabel("load " + vx::bench::LoadAverage());
}

double Ms(SteadyDuration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void BM_UpModeGateway(benchmark::State& state) { UpMode(state, {.mode = "gateway"}); }
void BM_UpModeMobileHotspot(benchmark::State& state) {
  UpMode(state, {.backend = "modern", .mode = "hotspot", .fixed_waits_ms = 1000 + 200});
}
void BM_UpModeLegacyBypass(benchmark::State& state) {
  UpMode(state, {.backend = "legacy",
                 .mode = "hotspot",
                 .pc = Pc::kHostedNetwork,
                 .fixed_waits_ms = Ms(kStopSettle) + Ms(kConfigureSettle)});
}
void BM_UpModeLegacySharing(benchmark::State& state) {
  UpMode(state,
         {.backend = "legacy", .mode = "hotspot", .pc = Pc::kHostedNetwork, .use_ics = true});
}

BENCHMARK(BM_UpModeGateway)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRuns);
BENCHMARK(BM_UpModeMobileHotspot)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kRuns);
BENCHMARK(BM_UpModeLegacyBypass)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(kRuns);
BENCHMARK(BM_UpModeLegacySharing)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond)
    ->Iterations(kRuns);

}  // namespace
}  // namespace vx::wifi::bench
