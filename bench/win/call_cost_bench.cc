// What one Windows call costs on the simulated machine when it moves no
// data: the machine's own overhead on every call the programs make, on a
// machine shaped like a busy PC (8 adapters with their class entries, 1,000
// routes).
#include <benchmark/benchmark.h>

#include <string>

#include "support/bench_machine.h"
#include "win/handles.h"
#include "win/iphlpapi.h"
#include "win/registry.h"
#include "win/sim/network/network_testing.h"
#include "win/token.h"

namespace {

namespace win = vx::win;
namespace sim = vx::win::sim;

constexpr int kAdapters = 8;
constexpr int kRoutes = 1000;

// The first adapter's index, or 0 when the machine could not be shaped.
win::NET_IFINDEX ShapeBusyMachine() {
  win::NET_IFINDEX first = 0;
  for (int i = 0; i < kAdapters; ++i) {
    sim::AdapterSpec spec;
    spec.friendly_name = "Ethernet " + std::to_string(i + 1);
    spec.physical_address = "00-1a-2b-3c-4d-" + std::to_string(10 + i);
    spec.addresses = {{.address = "10." + std::to_string(100 + i) + ".0.5", .prefix_length = 16}};
    spec.gateways = {"10." + std::to_string(100 + i) + ".0.1"};
    sim::AdapterIdentity id = sim::AddAdapter(spec);
    if (id.index == 0) return 0;
    if (i == 0) first = id.index;
  }
  for (int i = 0; i < kRoutes; ++i) {
    const std::string prefix =
        "172." + std::to_string(16 + i / 250) + "." + std::to_string(i % 250) + ".0/24";
    if (sim::AddRoute({.destination = prefix,
                       .next_hop = "10.100.0.1",
                       .index = first,
                       .metric = static_cast<win::ULONG>(i % 7)}) != 0) {
      return 0;
    }
  }
  return first;
}

class BusyMachine {
 public:
  BusyMachine() : first_(ShapeBusyMachine()) {}
  bool ok() const { return first_ != 0; }

 private:
  vx::bench::SimMachine machine_;
  win::NET_IFINDEX first_;
};

void BM_RegistryValueRead(benchmark::State& state) {
  BusyMachine machine;
  auto key = win::RegOpenKeyExW(
      win::HKEY_LOCAL_MACHINE, "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, win::KEY_READ);
  if (!machine.ok() || !key.ok()) {
    state.SkipWithError("cannot shape the machine");
    return;
  }
  for (auto _ : state) {
    auto value = win::RegQueryValueExW(key.value, "CurrentBuild");
    benchmark::DoNotOptimize(value);
  }
  win::RegCloseKey(key.value);
}
BENCHMARK(BM_RegistryValueRead)->Unit(benchmark::kMicrosecond);

void BM_GetAdaptersAddresses(benchmark::State& state) {
  BusyMachine machine;
  if (!machine.ok()) {
    state.SkipWithError("cannot shape the machine");
    return;
  }
  std::vector<win::IP_ADAPTER_ADDRESSES> adapters;
  for (auto _ : state) {
    win::ULONG size = 1 << 20;
    win::ULONG rc =
        win::GetAdaptersAddresses(win::AF_UNSPEC, win::GAA_FLAG_INCLUDE_GATEWAYS, &adapters, &size);
    if (rc != 0) {
      state.SkipWithError("the adapter list failed");
      return;
    }
  }
  state.SetLabel(std::to_string(adapters.size()) + " adapters");
}
BENCHMARK(BM_GetAdaptersAddresses)->Unit(benchmark::kMicrosecond);

void BM_GetBestRoute2(benchmark::State& state) {
  BusyMachine machine;
  if (!machine.ok()) {
    state.SkipWithError("cannot shape the machine");
    return;
  }
  win::SOCKADDR_INET destination{};
  destination.si_family = win::AF_INET;
  destination.sin_addr = {172, 19, 200, 7};
  for (auto _ : state) {
    auto best = win::GetBestRoute2(nullptr, 0, nullptr, destination, 0);
    if (!best.ok()) {
      state.SkipWithError("no best route");
      return;
    }
  }
}
BENCHMARK(BM_GetBestRoute2)->Unit(benchmark::kMicrosecond);

// Whether the process runs elevated, as the programs ask it.
void BM_TokenElevationCheck(benchmark::State& state) {
  vx::bench::SimMachine machine;
  for (auto _ : state) {
    auto token = win::OpenProcessToken(win::GetCurrentProcess(), win::TOKEN_QUERY);
    if (!token.ok()) {
      state.SkipWithError("no token");
      return;
    }
    auto elevation = win::GetTokenInformationElevation(token.value);
    benchmark::DoNotOptimize(elevation);
    win::CloseHandle(token.value);
  }
}
BENCHMARK(BM_TokenElevationCheck)->Unit(benchmark::kMicrosecond);

}  // namespace
