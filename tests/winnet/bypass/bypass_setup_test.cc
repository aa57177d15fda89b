// The bypass router's enable on the simulated machine: the state it leaves
// and its journal, the refusals before any change, a journal reused only
// for the same attempt, and the failure code of each step.
#include <gtest/gtest.h>

#include <thread>

#include "win/errors.h"
#include "win/sim/core/testing.h"
#include "winnet/bypass/bypass_fixture.h"
#include "winnet/ipv4/ipv4_interface.h"

namespace vx::winnet {
namespace {

using testing::BypassRouterTest;
using testing::BypassState;
using testing::kHotspot;
using testing::kTcpipKey;
using testing::kTun;
using testing::ReadBypassState;

using BypassSetupTest = BypassRouterTest;

// Walks a whole enable: the state on the machine, then the journal that must be able to undo it,
// then the verify call on the same pair.
TEST_F(BypassSetupTest, EnableLeavesTheRouterAndItsJournal) {
  // Taken before the enable, because the journal's old values are checked against it further down.
  const BypassState before = ReadBypassState();
  Error err = manager_.EnableBypassRouterContext(Context::Background(), kHotspot, kTun);
  ASSERT_FALSE(err) << err.text();

  BypassState after = ReadBypassState();
  EXPECT_TRUE(after.hotspot_forward);
  EXPECT_TRUE(after.tun_forward);
  EXPECT_FALSE(after.tun_automatic_metric);
  // Automatic metric has to be off for the fixed metric of 1 to hold; the snapshot would show 0
  // otherwise.
  EXPECT_EQ(after.tun_metric, 1u);
  // The list has one entry, so the link-local address the adapter started with is gone as well.
  EXPECT_EQ(after.hotspot_addresses, std::vector<std::string>{"192.168.137.1/24"});
  EXPECT_EQ(after.route_137_interfaces, std::vector<std::uint32_t>{kHotspot});
  EXPECT_EQ(after.rules, std::vector{win::sim::VxDhcpRuleSpec()});
  EXPECT_EQ(after.ip_enable_router, win::RegValue::Dword(1));

  LoadedBypassJournal loaded = LoadBypassJournal();
  // Stops here with the load error when there is no journal, as the next line dereferences it.
  ASSERT_TRUE(loaded.journal) << loaded.error.text();
  const BypassJournal& j = *loaded.journal;
  EXPECT_EQ(j.version, 5);
  EXPECT_EQ(j.stage, "prepared");
  EXPECT_EQ(j.ip_enable_router_old, 0u);  // absent before
  EXPECT_EQ(j.hotspot_if_index, kHotspot);
  EXPECT_EQ(j.tun_if_index, kTun);
  // The journal writes GUIDs in braces and upper case, whatever form the adapter was declared
  // with.
  EXPECT_EQ(j.hotspot_guid, "{11111111-2222-3333-4444-555555555555}");
  EXPECT_EQ(j.tun_guid, "{6B29FC40-CA47-1067-B31D-00DD010662DA}");
  EXPECT_EQ(j.hotspot_forward_old, before.hotspot_forward);
  EXPECT_EQ(j.tun_forward_old, before.tun_forward);
  // Records the setting from before the enable, although the machine now has the automatic metric
  // off.
  EXPECT_TRUE(j.tun_automatic_metric_old);
  EXPECT_FALSE(j.hotspot_ipv6_old);
  EXPECT_FALSE(j.hotspot_ipv6_managed);
  EXPECT_TRUE(j.CleanupAuthority().Valid());

  // Verify returns an empty error for the pair just set up.
  EXPECT_FALSE(manager_.VerifyBypassRouterContext(Context::Background(), kHotspot, kTun));
}

TEST_F(BypassSetupTest, RefusalsBeforeAnyChange) {
  // Makes each registry open fail for as long as the fault stands. Getting INVALID_INDICES
  // regardless shows that the indexes are judged before the registry has a say.
  win::sim::InjectFault(
      {.function = "RegOpenKeyExW", .error = win::ERROR_ACCESS_DENIED, .count = -1});
  // A zero on either side is refused, and so is one adapter named for both roles.
  for (auto [hs, tun] : {std::pair{0u, kTun}, std::pair{kHotspot, 0u}, std::pair{kTun, kTun}}) {
    EXPECT_EQ(manager_.EnableBypassRouterContext(Context::Background(), hs, tun).text(),
              "bypass:INVALID_INDICES");
  }
  win::sim::ClearFaults();
  // The ownership journal names another hotspot.
  EXPECT_EQ(manager_.EnableBypassRouterContext(Context::Background(), kTun + 1, kTun).text(),
            "bypass:OWNERSHIP_STAGE");
  // With the ownership journal gone the code changes from OWNERSHIP_STAGE to OWNERSHIP_JOURNAL,
  // which keeps a wrong owner apart from no owner.
  ASSERT_FALSE(ClearRuntimeOwnership());
  EXPECT_EQ(manager_.EnableBypassRouterContext(Context::Background(), kHotspot, kTun).text(),
            "bypass:OWNERSHIP_JOURNAL");
  // None of the refusals wrote a bypass journal, so there is nothing to restore.
  EXPECT_FALSE(LoadBypassJournal().journal);
}

TEST_F(BypassSetupTest, TheRoutingSwitchMustBeReadableAndAFlag) {
  const BypassState before = ReadBypassState();
  // A DWORD of 2 can be read, but the journal accepts only 0 or 1 as the old value, so the enable
  // fails when it saves the journal and before it changes anything.
  ASSERT_EQ(win::sim::SetRegistryValue(kTcpipKey, "IPEnableRouter", win::RegValue::Dword(2)), 0u);
  EXPECT_EQ(manager_.EnableBypassRouterContext(Context::Background(), kHotspot, kTun).text(),
            "保存旁路路由恢复 journal: journal 内容无效");
  // Type 1 is REG_SZ: the text "1" isn't taken for a number.
  ASSERT_EQ(win::sim::SetRegistryValue(kTcpipKey, "IPEnableRouter", win::RegValue::Sz("1")), 0u);
  EXPECT_EQ(manager_.EnableBypassRouterContext(Context::Background(), kHotspot, kTun).text(),
            "read IPEnableRouter: value of type 1");
  // Puts a good value back, so that the next failure can come only from the injected read error.
  ASSERT_EQ(win::sim::SetRegistryValue(kTcpipKey, "IPEnableRouter", win::RegValue::Dword(1)), 0u);
  win::sim::InjectFault({.function = "RegQueryValueExW",
                         .argument = "IPEnableRouter",
                         .error = win::ERROR_ACCESS_DENIED});
  EXPECT_EQ(manager_.EnableBypassRouterContext(Context::Background(), kHotspot, kTun).text(),
            "read IPEnableRouter: Access is denied.");
  BypassState after = ReadBypassState();
  // The test itself changed the switch, so that field is evened out before everything else is
  // compared.
  after.ip_enable_router = before.ip_enable_router;
  EXPECT_EQ(after, before);
  EXPECT_FALSE(LoadBypassJournal().journal);
}

TEST_F(BypassSetupTest, AJournalLeftByACrashBlocksTheFirstEnable) {
  {
    // Goes out of scope without a teardown, which leaves its journal behind as a crash would.
    WinManager crashed(FastOptions());
    ASSERT_FALSE(crashed.EnableBypassRouterContext(Context::Background(), kHotspot, kTun));
  }
  // The indexes are the same as before, but this manager didn't write the journal. Overwriting it
  // would lose the baseline from before the first enable, so recovery has to come first.
  Error err = manager_.EnableBypassRouterContext(Context::Background(), kHotspot, kTun);
  EXPECT_EQ(err.text(), "保存旁路路由恢复 journal: journal 已存在，必须先恢复");
}

TEST_F(BypassSetupTest, ALaterEnableReusesItsJournalOnlyForTheSameAttempt) {
  ASSERT_FALSE(manager_.EnableBypassRouterContext(Context::Background(), kHotspot, kTun));
  // A copy, because the file is read again after later enables and compared with it.
  const BypassJournal first = *LoadBypassJournal().journal;
  // Setup is redone in full: a forwarding switched off meanwhile comes back.
  ASSERT_FALSE(SetIPv4InterfaceForwardingNative(kTun, false));
  ASSERT_FALSE(manager_.EnableBypassRouterContext(Context::Background(), kHotspot, kTun));
  // The second enable left the journal alone. Had it recorded the state again, tun_forward_old
  // would describe the router's own changes and not the machine as it was.
  EXPECT_EQ(*LoadBypassJournal().journal, first);
  EXPECT_TRUE(ReadBypassState().tun_forward);
  // Index 35 in place of 30 names another TUN, so the journal belongs to a different attempt and
  // is refused.
  EXPECT_EQ(manager_.EnableBypassRouterContext(Context::Background(), kHotspot, kTun + 5).text(),
            "bypass:OWNERSHIP_JOURNAL");

  // Torn down and waiting for the TUN cleanup: refused, not reused.
  BypassJournal pending = first;
  // Everything but the stage matches the manager's attempt, so the refusal comes from the stage
  // alone.
  pending.stage = "tun_cleanup_pending";
  ASSERT_FALSE(ReplaceBypassJournal(pending));
  EXPECT_EQ(manager_.EnableBypassRouterContext(Context::Background(), kHotspot, kTun).text(),
            "bypass:OWNERSHIP_JOURNAL");

  // Retired by the cleanup: the next enable journals afresh.
  ASSERT_FALSE(RemoveBypassJournal());
  ASSERT_FALSE(manager_.EnableBypassRouterContext(Context::Background(), kHotspot, kTun));
  LoadedBypassJournal fresh = LoadBypassJournal();
  ASSERT_TRUE(fresh.journal);
  // A new attempt id shows that a new journal was written rather than the old one brought back.
  EXPECT_NE(fresh.journal->cleanup_attempt_id, first.cleanup_attempt_id);
  // The baseline read now is the router's own state.
  EXPECT_TRUE(fresh.journal->tun_forward_old);
}

TEST_F(BypassSetupTest, AFinalAddressIsKeptAndAnyOtherCleared) {
  ASSERT_EQ(win::sim::AddAddress(kHotspot, {.address = "192.168.137.1"}), 0u);
  // 169.254.10.20/16 is there too: both go, and the gateway comes back.
  win::sim::InjectFault({.function = "DeleteUnicastIpAddressEntry",
                         .argument = "169.254.10.20",
                         .error = win::ERROR_ACCESS_DENIED});
  EXPECT_EQ(manager_.EnableBypassRouterContext(Context::Background(), kHotspot, kTun).text(),
            "bypass:HS_IPV4_CLEAR_CMD");
  // The failed enable left its journal, and the same manager may go on from it, so only the fault
  // has to go.
  win::sim::ClearFaults();
  ASSERT_FALSE(manager_.EnableBypassRouterContext(Context::Background(), kHotspot, kTun));
  EXPECT_EQ(ReadBypassState().hotspot_addresses, std::vector<std::string>{"192.168.137.1/24"});
  // Now final: a second enable deletes and creates nothing.
  win::sim::InjectFault(
      {.function = "DeleteUnicastIpAddressEntry", .error = win::ERROR_ACCESS_DENIED, .count = -1});
  // With both calls failing for good, success is possible only if the enable recognises the lone
  // gateway address and leaves it in place.
  win::sim::InjectFault(
      {.function = "CreateUnicastIpAddressEntry", .error = win::ERROR_ACCESS_DENIED, .count = -1});
  EXPECT_FALSE(manager_.EnableBypassRouterContext(Context::Background(), kHotspot, kTun));
}

TEST_F(BypassSetupTest, TheHotspotRoute) {
  // Already on the hotspot (the address brings it as well): accepted as it is.
  ASSERT_EQ(win::sim::AddRoute({.destination = "192.168.137.0/24", .index = kHotspot}), 0u);
  // Creating a route can't succeed now, so the enable passes only by accepting the one that
  // already exists.
  win::sim::InjectFault(
      {.function = "CreateIpForwardEntry2", .error = win::ERROR_ACCESS_DENIED, .count = -1});
  EXPECT_FALSE(manager_.EnableBypassRouterContext(Context::Background(), kHotspot, kTun));
  win::sim::ClearFaults();
  // Also on another interface: never taken from it.
  ASSERT_EQ(
      win::sim::AddRoute({.destination = "192.168.137.0/24", .index = laptop_.ethernet.index}), 0u);
  // The same prefix on the Ethernet adapter makes the route ambiguous, and the enable fails its
  // check of the hotspot address and route.
  EXPECT_EQ(manager_.EnableBypassRouterContext(Context::Background(), kHotspot, kTun).text(),
            "bypass:HS_IPV4_ADD_VERIFY");
  // Both routes are still there: the failed enable removed neither the hotspot's nor the Ethernet
  // adapter's.
  EXPECT_EQ(ReadBypassState().route_137_interfaces.size(), 2u);
}

TEST_F(BypassSetupTest, AnAddressThatNeverBecomesUsable) {
  // Its deadline strikes during a wait.
  ManagerOptions options = FastOptions();
  // Replaces the check that the gateway address can be bound, so the address never counts as
  // usable however long the wait.
  options.gateway_bindable = [] { return false; };
  // One poll of 60 seconds is far longer than the 2 second deadline, so the deadline ends the
  // first wait. That reports BYPASS_SETUP_EXEC and not a failed check.
  options.bypass_timings = {.poll = std::chrono::seconds(60),
                            .address_deadline = std::chrono::seconds(2)};
  WinManager impatient(options);
  EXPECT_EQ(impatient.EnableBypassRouterContext(Context::Background(), kHotspot, kTun).text(),
            "bypass:BYPASS_SETUP_EXEC");
  // Or 32 rounds pass first.
  options.bypass_timings = {.poll = std::chrono::milliseconds(1),
                            .address_deadline = std::chrono::seconds(30)};
  // The first manager's journal would otherwise stop the next manager at its first enable, before
  // it reached the address.
  ASSERT_FALSE(RemoveBypassJournal());
  // Here 32 rounds of 1 ms add up to about 32 ms of polling, well inside the 30 second deadline,
  // so the round limit ends the wait and the code is HS_IPV4_ADD_VERIFY.
  WinManager counted(options);
  EXPECT_EQ(counted.EnableBypassRouterContext(Context::Background(), kHotspot, kTun).text(),
            "bypass:HS_IPV4_ADD_VERIFY");
}

// Breaks one step at a time and expects that step's code, so a reordered or merged step shows up
// as a wrong code.
TEST_F(BypassSetupTest, EachStepHasItsCode) {
  struct Case {
    // Declared in order: a fault without an error lets its calls through.
    std::vector<win::sim::Fault> faults;
    const char* code;
  };
  // The faults match the interface index as text, which tells the hotspot's calls from the TUN's.
  const std::string hs = std::to_string(kHotspot), tun = std::to_string(kTun);
  // The TUN is set twice, first for forwarding and then for its metric. To reach the second call,
  // the metric row puts a fault without an error first, which uses up the forwarding call. The
  // firewall row fails with a count of -1, so repeated attempts to add the rule fail too.
  const Case cases[] = {
      {{{.function = "SetIpInterfaceEntry", .argument = hs, .error = win::ERROR_ACCESS_DENIED}},
       "bypass:HS_FORWARD_CMD"},
      {{{.function = "SetIpInterfaceEntry", .argument = tun, .error = win::ERROR_ACCESS_DENIED}},
       "bypass:TUN_FORWARD_CMD"},
      {{{.function = "SetIpInterfaceEntry", .argument = tun},
        {.function = "SetIpInterfaceEntry", .argument = tun, .error = win::ERROR_ACCESS_DENIED}},
       "bypass:TUN_METRIC_CMD"},
      {{{.function = "DeleteUnicastIpAddressEntry", .error = win::ERROR_ACCESS_DENIED}},
       "bypass:HS_IPV4_CLEAR_CMD"},
      {{{.function = "CreateUnicastIpAddressEntry", .error = win::ERROR_ACCESS_DENIED}},
       "bypass:HS_IPV4_ADD_CMD"},
      {{{.function = "IDispatch::Invoke",
         .argument = "HNetCfg.FwRules.Add",
         .error = 0x80004005,
         .count = -1}},
       "bypass:DHCP_FIREWALL"},
  };
  for (const Case& c : cases) {
    // Each row gets its own machine, filled by calling SetUp again, so no journal, address or
    // fault from an earlier row is left to change the result.
    vx::testing::ScopedSimMachine machine;
    SetUp();
    for (const win::sim::Fault& f : c.faults) win::sim::InjectFault(f);
    // A new manager has no attempt of its own yet, in keeping with the new machine.
    WinManager fresh(FastOptions());
    EXPECT_EQ(fresh.EnableBypassRouterContext(Context::Background(), kHotspot, kTun).text(), c.code)
        << c.faults.back().function << " " << c.faults.back().argument;
    // Whatever failed, the journal names what was changed.
    EXPECT_TRUE(LoadBypassJournal().journal) << c.code;
  }
}

TEST_F(BypassSetupTest, ACancelledEnableReportsTheCancellation) {
  // Parks the first such call instead of failing it, which gives the test a fixed point in the
  // middle of the enable.
  win::sim::InjectFault({.function = "SetIpInterfaceEntry", .hold = true});
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Waits until the enable is inside the held call, then cancels, and only then lets the call go.
  // Releasing first would let the enable run on and perhaps finish before the cancellation. The
  // thread is declared after the context, so it is joined before the context and `cancel` are
  // destroyed.
  std::jthread canceller([&cancel = cancel] {
    ASSERT_TRUE(win::sim::WaitForHeldCalls("SetIpInterfaceEntry", 1, std::chrono::seconds(30)));
    cancel();
    win::sim::ReleaseHeldCalls("SetIpInterfaceEntry");
  });
  Error err = manager_.EnableBypassRouterContext(ctx, kHotspot, kTun);
  // The caller gets the context's own error rather than a "bypass:" code, so a cancelled enable
  // can be told from a failed step.
  EXPECT_TRUE(Is(err, ContextCanceled())) << err.text();
}

}  // namespace
}  // namespace vx::winnet
