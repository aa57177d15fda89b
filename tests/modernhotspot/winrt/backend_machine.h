// The modern hotspot backend over the Windows platform on one simulated
// tethering machine, as the end-to-end cases and their child processes
// build it: the TUN made just before, so its profile comes late as on
// Windows, and every limit patient unless a case shortens one.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "modernhotspot/backend.h"
#include "modernhotspot/journal_samples.h"
#include "modernhotspot/winrt/platform.h"
#include "platform_fixture.h"
#include "tethering_machine.h"
#include "win/sim/winrt/tethering_testing.h"

namespace vx::modernhotspot::winrt::testing {

using namespace std::chrono_literals;

inline constexpr auto kPatience = 30s;
// The endpoint the attempts pin through the Wi-Fi gateway.
inline constexpr const char* kEndpoint = "203.0.113.10";

// Patient options over `platform` and `journal`. The profile poll is far
// longer than any case: only an event ends the profile wait early.
BackendOptions EndToEndOptions(std::shared_ptr<modernhotspot::Platform> platform,
                               std::shared_ptr<JournalStore> journal);
PrepareRequest EndpointRequest(const TetheringMachine& m);
StartRequest StartRequestOn(const TetheringMachine& m);

// The machine's adapters as a child's arguments, and back.
std::vector<std::string> AdapterArgs(const TetheringMachine& m);
std::optional<TetheringMachine> MachineFromArgs(const std::vector<std::string>& args);

class BackendMachineTest : public PlatformTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A backend over the journal's file and a platform of `timing`; closed by
  // TearDown unless the case closed it.
  std::shared_ptr<Backend> Build(Timing timing = {},
                                 const std::function<void(BackendOptions&)>& adjust = {});

  win::sim::HotspotView Hotspot() const {
    return win::sim::HotspotNow().value_or(win::sim::HotspotView{});
  }
  // The interface the machine's best route to the endpoint leaves through.
  std::uint32_t EndpointInterface() const;
  // The journal on disk; nullopt when there is none.
  std::optional<Journal> OnDisk() const;

  TetheringMachine machine_;
  std::vector<std::shared_ptr<Backend>> built_;
  Context ctx_;
};

}  // namespace vx::modernhotspot::winrt::testing
