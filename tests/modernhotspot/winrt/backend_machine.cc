/*
 * Sets up a complete backend on the simulated tethering machine, with its journal in a file. SetUp
 * makes the machine, Build puts a backend over a new store and a new platform, and TearDown closes
 * what Build collected before the base fixture takes its turn. Every store here opens the same
 * journal path, so OnDisk and a backend built later read the file an earlier backend wrote.
 * AdapterArgs and MachineFromArgs carry the adapters' identities through a child process's
 * arguments.
 */
#include "backend_machine.h"

#include <gtest/gtest.h>

#include <string_view>

#include "modernhotspot/feature_gate.h"
#include "modernhotspot/file_journal_store.h"
#include "modernhotspot/winrt/interface_identity.h"
#include "support/data_folder.h"
#include "win/sim/winrt/winrt_testing.h"

namespace vx::modernhotspot::winrt::testing {

BackendOptions EndToEndOptions(std::shared_ptr<modernhotspot::Platform> platform,
                               std::shared_ptr<JournalStore> journal) {
  BackendOptions o;
  o.platform = std::move(platform);
  o.gate = std::make_shared<StaticGate>(true);
  o.journal = std::move(journal);
  o.start_timeout = kPatience;
  o.stop_timeout = kPatience;
  o.profile_ready_timeout = kPatience;
  o.profile_poll_interval = 10min;
  // The wait gives up once nothing changed for this long: a short window
  // would race the profile's delay.
  o.profile_stable_window = kPatience;
  return o;
}

PrepareRequest EndpointRequest(const TetheringMachine& m) {
  const auto& wifi = m.laptop.wifi;
  return PrepareRequest{{PhysicalRoute{*IpAddress::Parse(kEndpoint), wifi.guid, wifi.luid.Value,
                                       wifi.index, *IpAddress::Parse("192.168.1.1")}}};
}

StartRequest StartRequestOn(const TetheringMachine& m) {
  return StartRequest{.tun_adapter_guid = m.tun.guid,
                      .tun_interface_luid = m.tun.luid.Value,
                      .tun_interface_index = m.tun.index,
                      .wifi_adapter_guid = m.laptop.wifi.guid,
                      .ssid = "VX-Quest",
                      .passphrase = "passphrase-1"};
}

std::vector<std::string> AdapterArgs(const TetheringMachine& m) {
  std::vector<std::string> out;
  // The order, Wi-Fi then TUN and GUID, LUID, index within each, is a contract with
  // MachineFromArgs, which reads by position.
  for (const win::sim::AdapterIdentity* a : {&m.laptop.wifi, &m.tun}) {
    out.push_back(a->guid);
    out.push_back(std::to_string(a->luid.Value));
    out.push_back(std::to_string(a->index));
  }
  return out;
}

// Only the adapters' identities are restored; the rest of the machine keeps its defaults. A wrong
// count gives nullopt, while a LUID or index that is not a number makes the standard conversion
// throw.
std::optional<TetheringMachine> MachineFromArgs(const std::vector<std::string>& args) {
  if (args.size() != 6) return std::nullopt;
  TetheringMachine m;
  win::sim::AdapterIdentity* adapters[] = {&m.laptop.wifi, &m.tun};
  for (int i = 0; i < 2; ++i) {
    // Three texts per adapter: the TUN, i = 1, takes args 3, 4 and 5.
    adapters[i]->guid = args[3 * i];
    adapters[i]->luid.Value = std::stoull(args[3 * i + 1]);
    adapters[i]->index = static_cast<win::NET_IFINDEX>(std::stoul(args[3 * i + 2]));
  }
  return m;
}

void BackendMachineTest::SetUp() {
  // The TUN's profile appears a second after its address: the profile
  // wait must see it through an event, its poll being far longer.
  ASSERT_TRUE(win::sim::SetDefaultProfileDelay(1s));
  machine_ = MakeTetheringMachine(/*tun_made_now=*/true);
  ASSERT_TRUE(win::sim::SetTetheringDelays(50ms, 50ms));
}

void BackendMachineTest::TearDown() {
  // A backend that a case closed itself is still in the list, so a second Close has to succeed
  // too.
  for (const auto& b : built_) EXPECT_TRUE(b->Close().ok());
  built_.clear();
  PlatformTest::TearDown();
}

// Failures are recorded and then returned as nullptr, since an ASSERT cannot leave a function that
// returns a value.
std::shared_ptr<Backend> BackendMachineTest::Build(
    Timing timing, const std::function<void(BackendOptions&)>& adjust) {
  auto store = NewFileJournalStore(modernhotspot::testing::kJournalPath);
  EXPECT_TRUE(store.ok()) << store.error().text();
  if (!store.ok()) return nullptr;
  BackendOptions o = EndToEndOptions(std::shared_ptr<Platform>(New(timing)), *store);
  // Runs after the defaults are in place, so a case can replace any option.
  if (adjust) adjust(o);
  auto backend = NewBackend(std::move(o));
  EXPECT_TRUE(backend.ok()) << backend.error().text();
  if (!backend.ok()) return nullptr;
  built_.push_back(*backend);
  return *backend;
}

std::uint32_t BackendMachineTest::EndpointInterface() const {
  Result<BestRouteAnswer> best = BestRoute(kEndpoint);
  EXPECT_TRUE(best.ok()) << best.error().text();
  // 0 means the lookup failed; it is no real interface's index.
  return best.ok() ? best->interface_index : 0;
}

std::optional<Journal> BackendMachineTest::OnDisk() const {
  // A store of its own reads the file, not what a running backend holds in memory.
  auto store = NewFileJournalStore(modernhotspot::testing::kJournalPath);
  if (!store.ok()) {
    ADD_FAILURE() << store.error().text();
    return std::nullopt;
  }
  auto loaded = (*store)->Load();
  if (!loaded.ok()) {
    ADD_FAILURE() << loaded.error().text();
    return std::nullopt;
  }
  return *loaded;
}

}  // namespace vx::modernhotspot::winrt::testing
