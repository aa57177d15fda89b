// The simulated WLAN API: a client handle needs WlanSvc running, the
// hosted network keeps what was written, starts only once configured and
// allowed, reports its peers in Windows' status layout, and obeys declared
// outcomes; every block handed out is freed.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <string>

#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/sim/core/testing.h"
#include "win/sim/services/services_testing.h"
#include "win/sim/stations/stations_testing.h"
#include "win/sim/wlan/wlan_testing.h"
#include "win/wlanapi.h"

namespace vx::win {
namespace {

// Tests the hosted network through the WLAN API, working at the level of raw bytes where the
// structures are laid out in memory. Cases open a handle, usually run Configure, then act on the
// network and compare the API's answers with the simulator's state. The order matters: settings
// and key come before a start, and a start without them is refused. Handles and returned blocks
// live in owning wrappers that are destroyed before TearDown counts what is left.
class WlanHostedNetworkTest : public vx::testing::SimMachineTest {
 protected:
  void SetUp() override { ASSERT_TRUE(sim::MakeHostedNetworkReady()); }
  void TearDown() override {
    EXPECT_EQ(sim::OpenWlanHandles(), 0);
    EXPECT_EQ(sim::OutstandingWlanMemory(), 0);
  }

  // The caller owns the handle and wraps it in UniqueWlanHandle; one left open fails TearDown.
  HANDLE Open() {
    DWORD version = 0;
    HANDLE h = nullptr;
    EXPECT_EQ(WlanOpenHandle(WLAN_API_VERSION_2_0, nullptr, &version, &h), 0u);
    EXPECT_EQ(version, WLAN_API_VERSION_2_0);
    return h;
  }

  // Reads four bytes at an offset from the start of the status block. Copying them avoids
  // alignment and aliasing trouble, and also reaches peers that lie beyond the fixed part.
  static DWORD U32(const WLAN_HOSTED_NETWORK_STATUS* status, std::size_t at) {
    DWORD v;
    std::memcpy(&v, reinterpret_cast<const std::uint8_t*>(status) + at, 4);
    return v;
  }

  void Configure(HANDLE h, std::string_view ssid, std::string key) {
    // A start value other than zero proves that the call wrote the reason.
    DWORD reason = 99;
    ASSERT_EQ(WlanHostedNetworkInitSettings(h, &reason, nullptr), 0u);
    EXPECT_EQ(reason, 0u);
    // The 40 bytes hold the SSID length at 0, up to 32 SSID bytes from 4, and the peer limit at
    // 36. Both numbers are little-endian and fit in their lowest byte, so the zeroed rest is
    // already right. An SSID longer than 32 bytes would run into the peer limit.
    std::array<std::uint8_t, 40> settings{};
    settings[0] = static_cast<std::uint8_t>(ssid.size());
    std::memcpy(settings.data() + 4, ssid.data(), ssid.size());
    settings[36] = 100;
    ASSERT_EQ(WlanHostedNetworkSetProperty(h, wlan_hosted_network_opcode_connection_settings, 40,
                                           settings.data(), &reason, nullptr),
              0u);
    // A passphrase is passed with its terminator counted: "correct horse" has 13 characters, so
    // the length is 14.
    key.push_back('\0');
    ASSERT_EQ(WlanHostedNetworkSetSecondaryKey(h, static_cast<DWORD>(key.size()),
                                               reinterpret_cast<const std::uint8_t*>(key.data()),
                                               true, true, &reason, nullptr),
              0u);
    // The enable property is a four-byte value, which is why it is a DWORD and not a bool.
    DWORD on = 1;
    ASSERT_EQ(WlanHostedNetworkSetProperty(h, wlan_hosted_network_opcode_enable, 4, &on, &reason,
                                           nullptr),
              0u);
  }
};

TEST_F(WlanHostedNetworkTest, OpeningNeedsTheWlanServiceRunning) {
  ASSERT_TRUE(sim::SetService({.name = "WlanSvc", .state = SERVICE_STOPPED}));
  DWORD version = 0;
  HANDLE h = nullptr;
  EXPECT_EQ(WlanOpenHandle(WLAN_API_VERSION_2_0, nullptr, &version, &h), ERROR_SERVICE_NOT_ACTIVE);
  // The service is still stopped, so this answer shows that the version is checked before the
  // service.
  EXPECT_EQ(WlanOpenHandle(7, nullptr, &version, &h), ERROR_NOT_SUPPORTED);
}

TEST_F(WlanHostedNetworkTest, InterfacesAreListedInOneBlock) {
  ASSERT_TRUE(sim::AddWlanInterface({.description = "Second adapter"}));
  UniqueWlanHandle h(Open());
  WlanMemory<WLAN_INTERFACE_INFO_LIST> list;
  ASSERT_EQ(WlanEnumInterfaces(h.get(), nullptr, list.out()), 0u);
  // The ready machine already has one interface, so the added one comes second, at index 1.
  ASSERT_EQ(list.get()->dwNumberOfItems, 2u);
  EXPECT_EQ(std::u16string(list.get()->InterfaceInfo[1].strInterfaceDescription),
            u"Second adapter");
  // The list is one allocation however many entries it has, and a single free returns it.
  EXPECT_EQ(sim::OutstandingWlanMemory(), 1);
}

TEST_F(WlanHostedNetworkTest, ConfigureThenStartMakesItActiveAndKeepsTheSettings) {
  UniqueWlanHandle h(Open());
  Configure(h.get(), "VX-Hotspot", "correct horse");
  DWORD reason = 0;
  ASSERT_EQ(WlanHostedNetworkForceStart(h.get(), &reason, nullptr), 0u);
  auto settings = sim::HostedNetworkSettingsOf();
  ASSERT_TRUE(settings);
  EXPECT_TRUE(settings->initialized);
  EXPECT_EQ(settings->ssid, "VX-Hotspot");
  EXPECT_EQ(settings->max_peers, 100u);
  EXPECT_EQ(settings->key, "correct horse");
  EXPECT_TRUE(settings->passphrase && settings->persistent && settings->enabled);
  EXPECT_EQ(settings->state, wlan_hosted_network_active);

  ASSERT_EQ(WlanHostedNetworkForceStop(h.get(), &reason, nullptr), 0u);
  settings = sim::HostedNetworkSettingsOf();
  // Stopping changes the state alone; the SSID stays, so a later start needs no new configuration.
  EXPECT_EQ(settings->state, wlan_hosted_network_idle);
  EXPECT_EQ(settings->ssid, "VX-Hotspot");
}

TEST_F(WlanHostedNetworkTest, TheSettingsWrittenAreReadBackInTheirLayout) {
  UniqueWlanHandle h(Open());
  Configure(h.get(), "VX-Hotspot", "correct horse");
  DWORD size = 0;
  WLAN_OPCODE_VALUE_TYPE type = wlan_opcode_value_type_invalid;
  WlanMemory<void> settings;
  ASSERT_EQ(WlanHostedNetworkQueryProperty(h.get(), wlan_hosted_network_opcode_connection_settings,
                                           &size, settings.out(), &type, nullptr),
            0u);
  ASSERT_EQ(size, 40u);
  const auto* bytes = static_cast<const std::uint8_t*>(settings.get());
  // The length comes back in the byte where Configure put it: "VX-Hotspot" has ten characters. The
  // SSID is not terminated, so it has to be read by that length.
  EXPECT_EQ(bytes[0], 10);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(bytes + 4), 10), "VX-Hotspot");
  EXPECT_EQ(bytes[36], 100);
  // The type tells that the value was set by the user and is not a default.
  EXPECT_EQ(type, wlan_opcode_value_type_set_by_user);

  WlanMemory<void> enabled;
  ASSERT_EQ(WlanHostedNetworkQueryProperty(h.get(), wlan_hosted_network_opcode_enable, &size,
                                           enabled.out(), &type, nullptr),
            0u);
  ASSERT_EQ(size, 4u);
  EXPECT_EQ(*static_cast<const std::uint8_t*>(enabled.get()), 1);

  // The same wrapper serves both failing queries, because a failed call hands out no block and
  // leaves it null.
  WlanMemory<void> none;
  EXPECT_EQ(WlanHostedNetworkQueryProperty(h.get(), wlan_hosted_network_opcode_station_profile,
                                           &size, none.out(), &type, nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(none.get(), nullptr);
  // Support is looked up at each call, so a handle opened earlier is affected as well.
  ASSERT_TRUE(sim::SetHostedNetwork({.supported = false}));
  EXPECT_EQ(WlanHostedNetworkQueryProperty(h.get(), wlan_hosted_network_opcode_connection_settings,
                                           &size, none.out(), &type, nullptr),
            ERROR_NOT_SUPPORTED);
  EXPECT_EQ(none.get(), nullptr);
}

TEST_F(WlanHostedNetworkTest, StartBeforeConfigureIsRefusedWithAReason) {
  UniqueWlanHandle h(Open());
  DWORD reason = 0;
  EXPECT_EQ(WlanHostedNetworkForceStart(h.get(), &reason, nullptr), ERROR_INVALID_STATE);
  // The reason tells the caller what is missing, which the error code alone does not.
  EXPECT_EQ(reason, wlan_hosted_network_reason_bad_parameters);
}

TEST_F(WlanHostedNetworkTest, StatusLaysOutStateAndPeers) {
  ASSERT_TRUE(
      sim::SetHostedNetwork({.state = wlan_hosted_network_active,
                             .peers = {{.mac = "0a:1b:2c:3d:4e:5f"},
                                       {.mac = "02:00:00:00:00:01",
                                        .auth_state = wlan_hosted_network_peer_state_invalid}}}));
  UniqueWlanHandle h(Open());
  WlanMemory<WLAN_HOSTED_NETWORK_STATUS> status;
  ASSERT_EQ(WlanHostedNetworkQueryStatus(h.get(), status.out(), nullptr), 0u);
  EXPECT_EQ(U32(status.get(), 0), wlan_hosted_network_active);
  // The peer count sits at offset 36 and the peers follow from 40.
  EXPECT_EQ(U32(status.get(), 36), 2u);
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(status.get());
  // A peer takes 12 bytes: six for the MAC, two of padding and four for the state. The first MAC
  // fills 40 to 45 and its state is at 48; the second peer starts at 52, with its state at 60.
  EXPECT_EQ(bytes[40], 0x0a);
  EXPECT_EQ(bytes[45], 0x5f);
  EXPECT_EQ(U32(status.get(), 48), wlan_hosted_network_peer_state_authenticated);
  EXPECT_EQ(U32(status.get(), 60), wlan_hosted_network_peer_state_invalid);
}

TEST_F(WlanHostedNetworkTest, AStationThatJoinedIsAPeerWhileTheHostedNetworkRuns) {
  // The MAC is written with dashes here and with colons elsewhere; both forms are accepted.
  ASSERT_TRUE(sim::AddStation({.mac = "2c-26-17-0a-0b-0c"}));
  UniqueWlanHandle h(Open());
  // The station stays joined to the model for both rounds. Only the network's state changes, and
  // with it the peer count, from one to zero.
  for (DWORD state : {wlan_hosted_network_active, wlan_hosted_network_idle}) {
    SCOPED_TRACE(state);
    ASSERT_TRUE(sim::SetHostedNetwork({.state = state}));
    WlanMemory<WLAN_HOSTED_NETWORK_STATUS> status;
    ASSERT_EQ(WlanHostedNetworkQueryStatus(h.get(), status.out(), nullptr), 0u);
    const bool active = state == wlan_hosted_network_active;
    EXPECT_EQ(U32(status.get(), 36), active ? 1u : 0u);
    // An idle network reports no peers, so there are no peer bytes to read.
    if (!active) continue;
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(status.get());
    EXPECT_EQ(std::vector(bytes + 40, bytes + 46),
              (std::vector<std::uint8_t>{0x2c, 0x26, 0x17, 0x0a, 0x0b, 0x0c}));
    EXPECT_EQ(U32(status.get(), 48), wlan_hosted_network_peer_state_authenticated);
  }
}

TEST_F(WlanHostedNetworkTest, UnsupportedHostedNetworkAnswersNotSupported) {
  ASSERT_TRUE(sim::SetHostedNetwork({.supported = false}));
  UniqueWlanHandle h(Open());
  WlanMemory<WLAN_HOSTED_NETWORK_STATUS> status;
  EXPECT_EQ(WlanHostedNetworkQueryStatus(h.get(), status.out(), nullptr), ERROR_NOT_SUPPORTED);
  EXPECT_EQ(status.get(), nullptr);
}

TEST_F(WlanHostedNetworkTest, DeclaredOutcomesAndFaultsReplaceTheWork) {
  // The declared outcome is a return code of 0 together with a failing reason, so a caller that
  // looks only at the return code would miss it.
  ASSERT_TRUE(sim::FailWlanCall("WlanHostedNetworkInitSettings", 0,
                                wlan_hosted_network_reason_elevation_required));
  // The argument limits the fault to the enable property.
  sim::InjectFault({.function = "WlanHostedNetworkSetProperty",
                    .argument = "enable",
                    .error = ERROR_ACCESS_DENIED});
  UniqueWlanHandle h(Open());
  DWORD reason = 0;
  EXPECT_EQ(WlanHostedNetworkInitSettings(h.get(), &reason, nullptr), 0u);
  EXPECT_EQ(reason, wlan_hosted_network_reason_elevation_required);
  // The declared outcome stood in for the real work: nothing was initialized.
  EXPECT_FALSE(sim::HostedNetworkSettingsOf()->initialized);
  // The outcome is used up by one call, so this one does the work and reports no reason.
  EXPECT_EQ(WlanHostedNetworkInitSettings(h.get(), &reason, nullptr), 0u);
  EXPECT_EQ(reason, 0u);

  DWORD on = 1;
  EXPECT_EQ(WlanHostedNetworkSetProperty(h.get(), wlan_hosted_network_opcode_enable, 4, &on,
                                         &reason, nullptr),
            ERROR_ACCESS_DENIED);
  EXPECT_FALSE(sim::HostedNetworkSettingsOf()->enabled);
  // A call answered by a declared outcome counts just like one that did the work.
  EXPECT_EQ(sim::WlanCallCount("WlanHostedNetworkInitSettings"), 2);
}

TEST_F(WlanHostedNetworkTest, APassphraseIsCheckedAsWindowsDoes) {
  UniqueWlanHandle h(Open());
  // The accepted edge is 63 characters, and one more is refused. "short" has too few, while the
  // last key has nine, enough in length, and fails for its tab, which is not a printable
  // character.
  struct Case {
    std::string key;
    DWORD want;
  } cases[] = {{std::string(63, 'k'), 0},
               {std::string(64, 'k'), ERROR_INVALID_PARAMETER},
               {"short", ERROR_INVALID_PARAMETER},
               {"tab\there!", ERROR_INVALID_PARAMETER}};
  for (Case c : cases) {
    // The terminator raises each length by one, so a failure message for the 63-character key
    // shows 64.
    c.key.push_back('\0');
    DWORD reason = 0;
    EXPECT_EQ(WlanHostedNetworkSetSecondaryKey(h.get(), static_cast<DWORD>(c.key.size()),
                                               reinterpret_cast<const std::uint8_t*>(c.key.data()),
                                               true, true, &reason, nullptr),
              c.want)
        << c.key.size();
  }
}

}  // namespace
}  // namespace vx::win
