// What a small change of the machine's state costs: a registry value written
// in a key of realistic size, a route added and deleted, an address added
// and deleted, an interface metric set, each on a machine shaped like a busy
// PC (8 adapters with their class entries, 1,000 routes). The cost should
// follow the size of the change, not of the whole state.
#include <benchmark/benchmark.h>

#include <string>

#include "support/busy_machine.h"
#include "win/iphlpapi.h"
#include "win/registry.h"

namespace {

namespace win = vx::win;

using vx::bench::BusyMachine;

// An adapter's class entry holds about forty values on a real PC.
constexpr int kClassEntryValues = 40;
constexpr const char* kFirstClassEntry =
    "SYSTEM\\CurrentControlSet\\Control\\Class\\{4d36e972-e325-11ce-bfc1-08002be10318}\\0000";

win::SOCKADDR_INET Ipv4(std::array<std::uint8_t, 4> bytes) {
  win::SOCKADDR_INET a{};
  a.si_family = win::AF_INET;
  a.sin_addr = bytes;
  return a;
}

void BM_RegistryValueWrite(benchmark::State& state) {
  BusyMachine machine;
  auto key = win::RegOpenKeyExW(win::HKEY_LOCAL_MACHINE, kFirstClassEntry, 0,
                                win::KEY_QUERY_VALUE | win::KEY_SET_VALUE);
  bool ok = machine.ok() && key.ok();
  for (int i = 0; ok && i < kClassEntryValues; ++i) {
    ok = win::RegSetValueExW(key.value, "*Setting" + std::to_string(i),
                             win::RegValue::Sz("value " + std::to_string(i))) == 0;
  }
  if (!ok) {
    state.SkipWithError("cannot shape the machine");
    return;
  }
  win::DWORD n = 0;
  for (auto _ : state) {
    if (win::RegSetValueExW(key.value, "*SpeedDuplex", win::RegValue::Dword(++n % 7)) != 0) {
      state.SkipWithError("the write failed");
      break;
    }
  }
  win::RegCloseKey(key.value);
}
BENCHMARK(BM_RegistryValueWrite)->Unit(benchmark::kMicrosecond);

// One route more on the 1,000 and gone again: two changes per iteration.
void BM_RouteAddDelete(benchmark::State& state) {
  BusyMachine machine;
  if (!machine.ok()) {
    state.SkipWithError("cannot shape the machine");
    return;
  }
  win::MIB_IPFORWARD_ROW2 row;
  win::InitializeIpForwardEntry(&row);
  row.InterfaceLuid = machine.first().luid;
  row.DestinationPrefix = {.Prefix = Ipv4({192, 0, 2, 0}), .PrefixLength = 24};
  row.NextHop = Ipv4({10, 100, 0, 1});
  row.Metric = 3;
  row.Protocol = win::MIB_IPPROTO_NETMGMT;
  for (auto _ : state) {
    if (win::CreateIpForwardEntry2(row) != 0 || win::DeleteIpForwardEntry2(row) != 0) {
      state.SkipWithError("the route change failed");
      break;
    }
  }
}
BENCHMARK(BM_RouteAddDelete)->Unit(benchmark::kMicrosecond);

// An address more on the first adapter (with the host route it brings) and
// gone again: two changes per iteration.
void BM_AddressAddDelete(benchmark::State& state) {
  BusyMachine machine;
  if (!machine.ok()) {
    state.SkipWithError("cannot shape the machine");
    return;
  }
  win::MIB_UNICASTIPADDRESS_ROW row;
  win::InitializeUnicastIpAddressEntry(&row);
  row.InterfaceLuid = machine.first().luid;
  row.Address = Ipv4({10, 100, 7, 7});
  row.OnLinkPrefixLength = 16;
  for (auto _ : state) {
    if (win::CreateUnicastIpAddressEntry(row) != 0 || win::DeleteUnicastIpAddressEntry(row) != 0) {
      state.SkipWithError("the address change failed");
      break;
    }
  }
}
BENCHMARK(BM_AddressAddDelete)->Unit(benchmark::kMicrosecond);

// The first adapter's IPv4 metric, set to another value each time.
void BM_InterfaceMetricSet(benchmark::State& state) {
  BusyMachine machine;
  win::MIB_IPINTERFACE_ROW row{};
  row.Family = win::AF_INET;
  row.InterfaceLuid = machine.first().luid;
  if (!machine.ok() || win::GetIpInterfaceEntry(&row) != 0) {
    state.SkipWithError("cannot shape the machine");
    return;
  }
  row.UseAutomaticMetric = 0;
  row.SitePrefixLength = 0;
  win::ULONG n = 0;
  for (auto _ : state) {
    row.Metric = 10 + ++n % 7;
    if (win::SetIpInterfaceEntry(row) != 0) {
      state.SkipWithError("the interface change failed");
      break;
    }
  }
}
BENCHMARK(BM_InterfaceMetricSet)->Unit(benchmark::kMicrosecond);

}  // namespace
