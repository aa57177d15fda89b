// The offline recovery runs while the controller is built, before the
// control API answers: its time on a clean PC, and on one where a dead run
// left every journal it can leave that the recovery acts on (both Mobile
// Hotspot journals with a live route pin each, the engine's TUN journal
// with its adapter, which the tun-cleanup helper child removes, and the
// SharedAccess the DHCP server held stopped). The label says whether each
// run ended clean and the load average.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <chrono>
#include <string>

#include "base/fs.h"
#include "base/product.h"
#include "base/time_format.h"
#include "modernhotspot/file_journal_store.h"
#include "modernhotspot/winrt/route_pins.h"
#include "support/bench_machine.h"
#include "wifi/dhcp/authority_journal.h"
#include "wifi/recovery/offline_recovery.h"
#include "win/services.h"
#include "win/sim/network/network_testing.h"
#include "win/sim/services/services_testing.h"
#include "winnet/journals/tun_adapter_journal.h"

namespace vx::wifi::bench {
namespace {

constexpr const char* kDataFolder = "C:\\ProgramData\\VivuZaruvuVeDa";

std::string InData(const char* name) { return std::string(kDataFolder) + "\\" + name; }

std::string LoadLabel(const std::string& outcome) {
  double load[1] = {0};
  (void)::getloadavg(load, 1);
  return outcome + ", load " + std::to_string(load[0]).substr(0, 4);
}

// A Mobile Hotspot journal whose attempt pinned `ip` on the Wi-Fi.
void PlantPinnedJournal(const win::sim::Laptop& laptop, const char* file, const char* attempt,
                        const char* ip) {
  const modernhotspot::RoutePin pin{ip, laptop.wifi.guid, laptop.wifi.luid.Value, laptop.wifi.index,
                                    "192.168.1.1"};
  (void)modernhotspot::winrt::ApplyPin(pin, attempt);
  modernhotspot::Journal j;
  j.generation = 7;
  j.attempt_id = attempt;
  j.stage = modernhotspot::kStagePinsActive;
  j.owned.pins = {pin};
  j.created_at = *ParseRfc3339("2026-03-01T10:00:00.5Z");
  j.updated_at = *ParseRfc3339("2026-03-01T10:00:01Z");
  // Private as the backend writes it, not inheriting the data folder's list.
  if (auto store = modernhotspot::NewFileJournalStore(InData(file)); store.ok()) {
    (void)(*store)->Create(j);
  }
}

void PlantEverything(const win::sim::Laptop& laptop, int round) {
  (void)fs::MkdirAll(kDataFolder);
  PlantPinnedJournal(laptop, "modern-hotspot-v2.json", "0123456789abcdef0123456789abcdef",
                     "203.0.113.10");
  PlantPinnedJournal(laptop, "gateway-route-pins-v1.json", "fedcba9876543210fedcba9876543210",
                     "203.0.113.20");
  // A fresh adapter each round: a removed one's GUID is not taken again.
  char guid[40];
  std::snprintf(guid, sizeof guid, "{6b29fc40-ca47-1067-b31d-%012x}", round);
  (void)win::sim::AddAdapter({.friendly_name = "vudud",
                              .description = "Wintun Userspace Tunnel",
                              .if_type = win::IF_TYPE_PROP_VIRTUAL,
                              .guid = guid,
                              .physical_address = "",
                              .hardware = false,
                              .component_id = "wintun",
                              .provider_name = "WireGuard LLC",
                              .service = "wintun",
                              .pnp_instance_id = std::string("SWD\\WINTUN\\") + guid});
  (void)fs::WriteFileAtomic(
      InData("tun-adapter-state.json"),
      winnet::EncodeTunAdapterJournal({.version = 1,
                                       .tun_guid = guid,
                                       .cleanup_generation = 1700000000123456789ULL,
                                       .cleanup_attempt_id = "99999999aaaaaaaabbbbbbbbcccccccc",
                                       .created_at = std::chrono::system_clock::now()}));
  (void)win::sim::SetService({.name = "SharedAccess", .state = win::SERVICE_STOPPED});
  (void)fs::WriteFileAtomic(InData(kDhcpAuthorityJournalName),
                            EncodeDhcpAuthorityJournal({.version = 1,
                                                        .restore_running = true,
                                                        .pid = 4242,
                                                        .created_at = "2026-03-01T10:00:00Z"}));
}

void BM_RecoverOfflineCleanMachine(benchmark::State& state) {
  vx::bench::SimMachine machine;
  win::sim::MakeLaptop();
  int failed = 0;
  for (auto _ : state) {
    if (RecoverOffline()) ++failed;
  }
  state.SetLabel(LoadLabel(failed == 0 ? "every run clean" : std::to_string(failed) + " failed"));
}
BENCHMARK(BM_RecoverOfflineCleanMachine)->Unit(benchmark::kMillisecond)->MinTime(2.0);

void BM_RecoverOfflineEveryJournalPlanted(benchmark::State& state) {
  vx::bench::SimMachine machine;
  const win::sim::Laptop laptop = win::sim::MakeLaptop();
  int failed = 0;
  int round = 0;
  std::string last_error;
  for (auto _ : state) {
    state.PauseTiming();
    PlantEverything(laptop, ++round);
    state.ResumeTiming();
    if (Error err = RecoverOffline()) {
      ++failed;
      last_error = err.text();
    }
  }
  state.SetLabel(LoadLabel(failed == 0 ? "every run clean"
                                       : std::to_string(failed) + " failed: " + last_error));
}
BENCHMARK(BM_RecoverOfflineEveryJournalPlanted)->Unit(benchmark::kMillisecond)->MinTime(2.0);

}  // namespace
}  // namespace vx::wifi::bench
