// The bypass router undone from its journal on the simulated machine: the
// journaled values written back on the journaled adapters, the journal
// kept for the TUN cleanup, and nothing touched on an adapter that carries
// another identity.
#include "winnet/bypass/bypass_teardown.h"

#include <gtest/gtest.h>

#include "win/errors.h"
#include "win/sim/core/testing.h"
#include "win/sim/netcfg/netcfg_testing.h"
#include "winnet/bypass/bypass_fixture.h"
#include "winnet/ipv4/ipv4_interface.h"

namespace vx::winnet {
namespace {

using testing::BypassState;
using testing::kHotspot;
using testing::kTcpipKey;
using testing::kTun;
using testing::ReadBypassState;

class BypassTeardownTest : public testing::BypassRouterTest {
 protected:
  // The router set up from a machine whose TUN forwarded already and had a
  // manual metric, with IPEnableRouter 0: the teardown must give back
  // exactly these.
  void Enable() {
    ASSERT_FALSE(SetIPv4InterfaceForwardingNative(kTun, true));
    ASSERT_FALSE(SetIPv4InterfaceMetricNative(kTun, false, 25));
    ASSERT_EQ(win::sim::SetRegistryValue(kTcpipKey, "IPEnableRouter", win::RegValue::Dword(0)), 0u);
    before_ = ReadBypassState();
    Error err = manager_.EnableBypassRouterContext(Context::Background(), kHotspot, kTun);
    ASSERT_FALSE(err) << err.text();
  }
  // What the teardown gives back: the hotspot's other addresses were taken
  // by the setup and are not journaled, so they stay gone.
  BypassState Restored() const {
    BypassState s = before_;
    s.hotspot_addresses.clear();
    return s;
  }
  BypassState before_;
};

TEST_F(BypassTeardownTest, EveryJournaledValueComesBackAndTheJournalWaitsForTheTunCleanup) {
  Enable();
  Error err = manager_.DisableBypassRouter(kHotspot, kTun);
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(ReadBypassState(), Restored());
  LoadedBypassJournal j = LoadBypassJournal();
  ASSERT_TRUE(j.journal);
  EXPECT_EQ(j.journal->stage, "tun_cleanup_pending");
  // Torn down already: nothing more, IPEnableRouter left alone.
  ASSERT_EQ(win::sim::SetRegistryValue(kTcpipKey, "IPEnableRouter", win::RegValue::Dword(1)), 0u);
  EXPECT_FALSE(manager_.DisableBypassRouter(kHotspot, kTun));
  EXPECT_EQ(ReadBypassState().ip_enable_router, win::RegValue::Dword(1));
}

TEST_F(BypassTeardownTest, NoJournalOrOtherIndices) {
  win::sim::InjectFault(
      {.function = "GetAdaptersAddresses", .error = win::ERROR_ACCESS_DENIED, .count = -1});
  EXPECT_FALSE(manager_.DisableBypassRouter(kHotspot, kTun));
  win::sim::ClearFaults();
  Enable();
  const BypassState enabled = ReadBypassState();
  EXPECT_EQ(manager_.DisableBypassRouter(kHotspot, kTun + 1).text(),
            "bypass teardown indices 与 journal 不一致");
  EXPECT_EQ(ReadBypassState(), enabled);
}

TEST_F(BypassTeardownTest, AnAdapterWithAnotherIdentityIsNotTouched) {
  Enable();
  // The hotspot's index now belongs to an adapter with another GUID.
  ASSERT_EQ(win::sim::RemoveAdapter(kHotspot), 0u);
  win::sim::AdapterSpec stranger = testing::HostedAdapterSpec();
  stranger.guid = "99999999-8888-7777-6666-555555555555";
  stranger.addresses.clear();
  win::sim::AddAdapter(stranger);
  ASSERT_FALSE(SetIPv4InterfaceForwardingNative(kHotspot, true));
  const BypassState changed = ReadBypassState();

  Error err = manager_.DisableBypassRouter(kHotspot, kTun);
  EXPECT_EQ(err.text(), "旁路接口 teardown: OWNERSHIP_ADAPTER");
  BypassState after = ReadBypassState();
  EXPECT_EQ(after.ip_enable_router, win::RegValue::Dword(0));  // still restored
  after.ip_enable_router = changed.ip_enable_router;
  EXPECT_EQ(after, changed);
  EXPECT_EQ(LoadBypassJournal().journal->stage, "prepared");
}

TEST_F(BypassTeardownTest, AGoneHotspotLeavesTheRestToRestore) {
  Enable();
  ASSERT_EQ(win::sim::RemoveAdapter(kHotspot), 0u);
  // The TUN was reinstalled under another index, keeping its GUID.
  ASSERT_EQ(win::sim::SetAdapterIndex(kTun, 44), 0u);
  Error err = manager_.DisableBypassRouter(kHotspot, kTun);
  ASSERT_FALSE(err) << err.text();
  win::MIB_IPINTERFACE_ROW row{.Family = win::AF_INET, .InterfaceIndex = 44};
  ASSERT_EQ(win::GetIpInterfaceEntry(&row), 0u);
  EXPECT_EQ(row.ForwardingEnabled, 1);
  EXPECT_EQ(row.UseAutomaticMetric, 0);
  EXPECT_EQ(row.Metric, 25u);
  EXPECT_TRUE(win::sim::FirewallRules().empty());
  EXPECT_EQ(LoadBypassJournal().journal->stage, "tun_cleanup_pending");
}

TEST_F(BypassTeardownTest, ARuleThatStaysKeepsTheJournalPrepared) {
  Enable();
  win::sim::InjectFault({.function = "IDispatch::Invoke",
                         .argument = "HNetCfg.FwRules.Remove",
                         .error = 0x80004005,
                         .count = -1});
  Error err = manager_.DisableBypassRouter(kHotspot, kTun);
  EXPECT_EQ(err.text(),
            "旁路接口 teardown: remove vx-dhcp firewall rule: firewall helper failed: "
            "phase=remove\nvx-dhcp firewall rule still present");
  EXPECT_EQ(LoadBypassJournal().journal->stage, "prepared");
  // Everything else was undone all the same, and a second run finishes it.
  EXPECT_EQ(ReadBypassState().ip_enable_router, win::RegValue::Dword(0));
  win::sim::ClearFaults();
  ASSERT_FALSE(manager_.DisableBypassRouter(kHotspot, kTun));
  EXPECT_EQ(ReadBypassState(), Restored());
}

TEST_F(BypassTeardownTest, OlderJournalsAreRemovedAndAskedIPv6BindingsRestored) {
  struct Case {
    int version;
    bool managed;
    bool ipv6_restored;
  };
  const Case cases[] = {{4, false, false}, {4, true, true}, {3, false, true}};
  for (const Case& c : cases) {
    vx::testing::ScopedSimMachine machine;
    SetUp();
    Enable();
    ASSERT_EQ(win::sim::SetIPv6BoundTo(testing::HostedAdapterSpec().guid, false), 0u);
    BypassJournal j = *LoadBypassJournal().journal;
    j.version = c.version;
    j.cleanup_generation = 0;
    j.cleanup_attempt_id.clear();
    j.hotspot_ipv6_managed = c.managed;
    j.hotspot_ipv6_old = true;
    ASSERT_FALSE(ReplaceBypassJournal(j));
    WinManager fresh(FastOptions());
    Error err = fresh.DisableBypassRouter(kHotspot, kTun);
    ASSERT_FALSE(err) << c.version << ": " << err.text();
    EXPECT_FALSE(LoadBypassJournal().journal) << c.version;
    EXPECT_EQ(win::sim::IPv6BoundTo(testing::HostedAdapterSpec().guid), c.ipv6_restored)
        << c.version << " managed=" << c.managed;
  }
}

}  // namespace
}  // namespace vx::winnet
