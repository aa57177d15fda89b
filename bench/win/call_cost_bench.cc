// What one Windows call costs on the simulated machine when it moves no
// data: the machine's own overhead on every call the programs make, on a
// machine shaped like a busy PC (8 adapters with their class entries, 1,000
// routes).
#include <benchmark/benchmark.h>

#include <string>

#include "support/bench_machine.h"
#include "support/busy_machine.h"
#include "win/handles.h"
#include "win/iphlpapi.h"
#include "win/registry.h"
#include "win/token.h"

namespace {

namespace win = vx::win;
namespace sim = vx::win::sim;

using vx::bench::BusyMachine;

void BM_RegistryValueRead(benchmark::State& state) {
  BusyMachine machine;
  // The key is opened once, before the loop, so the timing covers the value query alone and not
  // the open or the close.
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
  // Declared outside the loop so that the list from the last call is still there for the label.
  std::vector<win::IP_ADAPTER_ADDRESSES> adapters;
  for (auto _ : state) {
    // The size is both input and output: the call may overwrite it with the length it needs.
    // Setting it again to 1 << 20 (1,048,576 bytes) gives every pass the same starting point.
    win::ULONG size = 1 << 20;
    win::ULONG rc =
        win::GetAdaptersAddresses(win::AF_UNSPEC, win::GAA_FLAG_INCLUDE_GATEWAYS, &adapters, &size);
    if (rc != 0) {
      state.SkipWithError("the adapter list failed");
      return;
    }
  }
  // Shows how many adapters the call returned, so that a time can be read against the size of the
  // list.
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
    // The null interface, index 0 and null source leave the choice of interface and source address
    // to the lookup, so only the destination steers it.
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
  // A plain machine is enough here, since the token calls involve no adapters or routes.
  vx::bench::SimMachine machine;
  for (auto _ : state) {
    // The token is opened and closed inside the loop, so the result is the price of a whole check:
    // open, query and close.
    auto token = win::OpenProcessToken(win::GetCurrentProcess(), win::TOKEN_QUERY);
    if (!token.ok()) {
      state.SkipWithError("no token");
      return;
    }
    auto elevation = win::GetTokenInformationElevation(token.value);
    benchmark::DoNotOptimize(elevation);
    // Closing in each pass keeps open handles from piling up over the many iterations.
    win::CloseHandle(token.value);
  }
}
BENCHMARK(BM_TokenElevationCheck)->Unit(benchmark::kMicrosecond);

}  // namespace
