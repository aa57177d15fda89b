// A failure's route snapshot on a machine with thousands of routes: the
// capture plus its bounded field map, and the field map alone.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "../telemetry/bench_support.h"
#include "win/sim/network/network_testing.h"
#include "winnet/diagnostics/route_snapshot.h"
#include "winnet/manager.h"

namespace {

constexpr int kRoutes = 5000;

void AddManyRoutes() {
  vx::win::sim::MakeLaptop();
  std::vector<vx::win::sim::RouteSpec> routes;
  for (int i = 0; i < kRoutes; ++i) {
    routes.push_back({.destination = "10." + std::to_string(100 + i / 256) + "." +
                                     std::to_string(i % 256) + ".0/24",
                      .index = static_cast<vx::win::NET_IFINDEX>(i % 2 == 0 ? 7 : 12)});
  }
  (void)vx::win::sim::AddRoutes(routes);
}

void BM_CaptureRouteSnapshotAndExtra(benchmark::State& state) {
  vx::telemetry::bench::BenchMachine machine;
  AddManyRoutes();
  vx::winnet::WinManager manager;
  std::size_t routes = 0;
  for (auto _ : state) {
    auto got = vx::winnet::CaptureRouteSnapshot(vx::Context(), &manager);
    // Kept for the label, which reports what the last capture held rather than assuming kRoutes.
    routes = got.snapshot.routes.size();
    benchmark::DoNotOptimize(got.snapshot.Extra());
  }
  state.SetLabel(std::to_string(routes) + " routes");
}
BENCHMARK(BM_CaptureRouteSnapshotAndExtra)->Unit(benchmark::kMillisecond);

void BM_RouteSnapshotExtra(benchmark::State& state) {
  vx::winnet::RouteSnapshot s;
  for (int i = 0; i < kRoutes; ++i) {
    s.routes.push_back({.if_index = static_cast<std::uint32_t>(5 + i % 3),
                        .destination = "10." + std::to_string(i / 256 % 256) + "." +
                                       std::to_string(i % 256) + ".0",
                        .prefix = 24,
                        .next_hop = "192.168.1.1",
                        .metric = 25,
                        .protocol = "3"});
  }
  for (auto _ : state) benchmark::DoNotOptimize(s.Extra());
}
BENCHMARK(BM_RouteSnapshotExtra)->Unit(benchmark::kMillisecond);

}  // namespace
