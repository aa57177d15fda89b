// The whole inspection on a simulated PC: what it reads from adapters,
// routes, filtering rules and NRPT, and when it refuses.
#include "winnet/tun/foreign_tun.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/strcat.h"
#include "support/sim_machine.h"
#include "win/errors.h"
#include "win/sim/core/testing.h"
#include "win/sim/filtering/fwpm_testing.h"
#include "win/sim/network/network_testing.h"
#include "win/sim/registry/registry_testing.h"
#include "winnet/journals/gateway_router_journal.h"
#include "winnet/journals/journal_fixture.h"
#include "winnet/tun/foreign_tun_guid_hash.h"
#include "winnet/tun/foreign_tun_observe.h"
#include "winnet/tun/nrpt_policy.h"

namespace vx::winnet {
namespace {

namespace sim = win::sim;
using Kind = ForeignTunDestinationKind;

// The interface index that ties a test's routes to its adapter: Tunnel() gives it to the adapter,
// and the AddRoute calls name the same number.
constexpr win::NET_IFINDEX kForeign = 40;

std::vector<ForeignTunDestination> Destinations() {
  auto ip = [](const char* text) { return *IpAddress::Parse(text); };
  return {{ip("203.0.113.7"), Kind::kEndpoint},
          {ip("198.51.100.20"), Kind::kControlPlane},
          {ip("8.8.8.8"), Kind::kDns},
          {ip("216.239.35.0"), Kind::kNtp}};
}

// Turns the kinds into their names, so that a failed comparison prints words. The order is kept,
// not sorted, which means the expectations below also fix the order in which the report lists its
// takeovers.
std::vector<std::string> Names(const std::vector<ForeignTunTakeoverKind>& kinds) {
  std::vector<std::string> out;
  for (ForeignTunTakeoverKind k : kinds) out.emplace_back(ForeignTunTakeoverKindName(k));
  return out;
}

// A virtual adapter without hardware. Component, provider and service are left empty, so the name
// and description passed in are the only descriptive texts by which the inspection can recognise
// it.
sim::AdapterSpec Tunnel(const char* name, const char* description) {
  return {.friendly_name = name,
          .description = description,
          .if_type = win::IF_TYPE_PROP_VIRTUAL,
          .index = kForeign,
          .physical_address = "",
          .hardware = false,
          .ipv6 = false,
          .addresses = {{.address = "10.64.0.2", .prefix_length = 32}},
          .component_id = "",
          .provider_name = "",
          .service = "",
          .pnp_instance_id = "ROOT\\NET\\0001"};
}

class ForeignTunInspectTest : public vx::testing::SimMachineTest {
 protected:
  void SetUp() override { sim::MakeLaptop(); }

  // Runs on the background context, which is never cancelled, so a failure seen through this
  // helper comes from the simulated machine and not from the context.
  ForeignTunInspection Inspect() {
    std::vector<ForeignTunDestination> d = Destinations();
    return InspectForeignTUN(Context::Background(), d);
  }
};

TEST_F(ForeignTunInspectTest, APlainLaptopIsInactive) {
  ForeignTunInspection got = Inspect();
  EXPECT_TRUE(got.error.ok()) << got.error.text();
  EXPECT_EQ(got.report.level, ForeignTunLevel::kInactive);
  EXPECT_EQ(got.report.code, ForeignTunCode::kInactive);
  // The four destinations and the Wi-Fi adapter's own DNS server.
  EXPECT_EQ(got.report.destination_count, 5);
  EXPECT_EQ(got.report.proved_count, 5);
  EXPECT_EQ(got.report.dns_count, 2);
  EXPECT_EQ(got.report.interface_count, 0);
}

TEST_F(ForeignTunInspectTest, AVirtualSwitchWithItsOwnDefaultRouteIsOnlyPresent) {
  sim::AdapterSpec vswitch =
      Tunnel("vEthernet (Default Switch)", "Hyper-V Virtual Ethernet Adapter");
  vswitch.addresses = {{.address = "172.20.0.1", .prefix_length = 20}};
  sim::AddAdapter(vswitch);
  // Two /0 routes are equally long, so the metric has to decide between them. The empty takeover
  // list expected below means that this one, at 500, must lose and carry none of the destinations.
  ASSERT_EQ(sim::AddRoute({.destination = "0.0.0.0/0",
                           .next_hop = "172.20.0.254",
                           .index = kForeign,
                           .metric = 500}),
            0u);
  ForeignTunInspection got = Inspect();
  // Finding a foreign adapter is not a refusal by itself: the error stays empty while code and
  // level record its presence.
  EXPECT_TRUE(got.error.ok()) << got.error.text();
  EXPECT_EQ(got.report.code, ForeignTunCode::kPresent);
  EXPECT_EQ(got.report.level, ForeignTunLevel::kPresentNonInterfering);
  EXPECT_EQ(got.report.interface_count, 1);
  EXPECT_EQ(got.report.up_count, 1);
  EXPECT_GE(got.report.route_count, 1);
  EXPECT_TRUE(got.report.takeovers.empty());
}

TEST_F(ForeignTunInspectTest, HalfDefaultRoutesOfAWireGuardTunnelTakeOver) {
  sim::AdapterIdentity wg = sim::AddAdapter(Tunnel("wg0", "WireGuard Tunnel"));
  ASSERT_EQ(sim::AddRoute({.destination = "0.0.0.0/1", .index = kForeign}), 0u);
  ASSERT_EQ(sim::AddRoute({.destination = "128.0.0.0/1", .index = kForeign}), 0u);
  ForeignTunInspection got = Inspect();
  EXPECT_EQ(ForeignTunCodeOf(got.error), ForeignTunCode::kRouteTakeover);
  EXPECT_EQ(got.error.text(), "foreign_tun_route_takeover");
  // The refusal rests on what was read, not on a call that failed, so there is no cause to unwrap.
  EXPECT_TRUE(got.error.cause().ok());
  EXPECT_EQ(ForeignTunReportOf(got.error), got.report);
  EXPECT_EQ(got.report.level, ForeignTunLevel::kConfirmedInterfering);
  // Longer than the default route, they carry every public destination.
  EXPECT_EQ(Names(got.report.takeovers),
            (std::vector<std::string>{"control_plane", "dns", "endpoint", "half_default_ipv4_high",
                                      "half_default_ipv4_low", "ntp"}));
  EXPECT_EQ(got.report.guid_hashes, std::vector<std::string>{HashForeignTunGUID(wg.guid)});
}

TEST_F(ForeignTunInspectTest, ATunNamedLikeTheProductsIsForeignWithoutAnAuthority) {
  // No marker names its driver: only the name makes it a candidate, and
  // with no journal proving it the product's, its owner is unknown.
  sim::AddAdapter(Tunnel("vudud3", "Userspace Tunnel"));
  ForeignTunInspection got = Inspect();
  EXPECT_EQ(ForeignTunCodeOf(got.error), ForeignTunCode::kOwnerUnknown);
  EXPECT_EQ(got.report.interface_count, 1);
  EXPECT_EQ(got.report.up_count, 1);
  // No route was added for this adapter, so it captures nothing. Not knowing whose it is suffices
  // for the refusal.
  EXPECT_TRUE(got.report.takeovers.empty());
}

TEST_F(ForeignTunInspectTest, AVpnProvidersUnconditionalBlockFilterOutranksAll) {
  std::string vpn = sim::AddWfpProvider({.name = "Contoso VPN"});
  // No conditions are given, which makes this a block for all traffic at its layer. That is the
  // case judged as certain interference; a block with conditions would only leave doubt.
  sim::AddWfpFilter({.provider_key = vpn, .action_type = win::FWP_ACTION_BLOCK});
  sim::AddWfpFilter({.provider_key = vpn});
  ForeignTunInspection got = Inspect();
  EXPECT_EQ(ForeignTunCodeOf(got.error), ForeignTunCode::kWfpPolicy);
  EXPECT_EQ(got.report.wfp_provider_count, 1);
  EXPECT_EQ(got.report.wfp_filter_count, 2);
  // Two filters were counted, but the takeover kind is listed once.
  EXPECT_EQ(Names(got.report.takeovers), std::vector<std::string>{"wfp_filter"});
}

TEST_F(ForeignTunInspectTest, ACatchAllNrptRuleMakesTheOwnerUnknown) {
  // A rule is a subkey, here {R}, and its Name value lists the namespaces it covers. A lone "."
  // stands for every name.
  ASSERT_EQ(sim::SetRegistryValue(StrCat("HKEY_LOCAL_MACHINE\\", kNrptPolicyKeys[0], "\\{R}"),
                                  "Name", win::RegValue::MultiSz({"."})),
            0u);
  ForeignTunInspection got = Inspect();
  EXPECT_EQ(ForeignTunCodeOf(got.error), ForeignTunCode::kOwnerUnknown);
  EXPECT_EQ(got.report.level, ForeignTunLevel::kUnknown);
  EXPECT_EQ(got.report.nrpt_rule_count, 1);
  // The rule is listed as a takeover even though the level is kUnknown and not
  // kConfirmedInterfering: a rule for every name is seen, but nothing here tells who set it.
  EXPECT_EQ(Names(got.report.takeovers), std::vector<std::string>{"nrpt_policy"});
}

TEST_F(ForeignTunInspectTest, APolicyThatCannotBeReadMakesTheOwnerUnknown) {
  // Only the filtering engine fails to open. Adapters and routes can still be read, so the report
  // keeps its counts and only the owner becomes uncertain.
  sim::InjectFault({.function = "FwpmEngineOpen0", .error = win::ERROR_ACCESS_DENIED});
  ForeignTunInspection got = Inspect();
  EXPECT_EQ(ForeignTunCodeOf(got.error), ForeignTunCode::kOwnerUnknown);
  EXPECT_TRUE(got.report.owner_unknown);
  // The machine was read: the proofs stand.
  EXPECT_EQ(got.report.proved_count, 5);
  // The failed open shows up as owner_unknown and not as a cause. Failing to read the adapters is
  // different: there the Win32 error is wrapped.
  EXPECT_TRUE(got.error.cause().ok());
}

TEST_F(ForeignTunInspectTest, AnUnreachableDestinationIsProvedAndCapturesNothing) {
  // An IPv6 address in place of the usual four destinations. Having no way to reach it counts as a
  // proof, since traffic that goes nowhere cannot be going through a foreign adapter.
  std::vector<ForeignTunDestination> d = {{*IpAddress::Parse("2001:db8::1"), Kind::kEndpoint}};
  ForeignTunInspection got = InspectForeignTUN(Context::Background(), d);
  EXPECT_TRUE(got.error.ok()) << got.error.text();
  EXPECT_EQ(got.report.destination_count, 2);  // with the Wi-Fi adapter's DNS server
  EXPECT_EQ(got.report.proved_count, 2);
}

TEST_F(ForeignTunInspectTest, OnlyAnUnreachableNetworkOrHostProvesAFailedBestRoute) {
  struct Case {
    // What the best-route lookup returns. The first two errors are definite answers about the
    // network; the other two say only that the question could not be answered.
    win::DWORD error;
    bool proved;
  };
  const Case cases[] = {
      {win::ERROR_NETWORK_UNREACHABLE, true},
      {win::ERROR_HOST_UNREACHABLE, true},
      {win::ERROR_GEN_FAILURE, false},
      {win::ERROR_ACCESS_DENIED, false},
  };
  for (const Case& c : cases) {
    // The fault of the previous case has no limited count, so it would still be in force here if
    // it were not cleared.
    sim::ClearFaults();
    // A count of -1 keeps the fault active for every lookup. All five destinations therefore fail
    // alike, and proved_count is 5 or 0 with nothing in between.
    sim::InjectFault({.function = "GetBestInterfaceEx", .error = c.error, .count = -1});
    ForeignTunInspection got = Inspect();
    EXPECT_EQ(got.report.destination_count, 5) << c.error;
    EXPECT_EQ(got.report.proved_count, c.proved ? 5 : 0) << c.error;
    EXPECT_EQ(got.report.owner_unknown, !c.proved) << c.error;
    EXPECT_EQ(got.error.ok(), c.proved) << c.error << ": " << got.error.text();
  }
}

// The product's TUN, as a gateway attempt leaves it: up, with the
// half-default routes that carry everything. Only a journal naming its
// GUID makes it the product's own.
TEST_F(ForeignTunInspectTest, AJournalNamingTheTunMakesItTheProductsOwn) {
  // The adapter and its routes stay the same through both cases. Only the GUID in the journal
  // changes, so any difference in the result comes from the proof of ownership.
  sim::AdapterIdentity tun = sim::AddAdapter(Tunnel("vudud", "Wintun Userspace Tunnel"));
  ASSERT_EQ(sim::AddRoute({.destination = "0.0.0.0/1", .index = kForeign}), 0u);
  ASSERT_EQ(sim::AddRoute({.destination = "128.0.0.0/1", .index = kForeign}), 0u);
  struct Case {
    const char* what;
    // Compared with the adapter's own GUID: a match takes the adapter out of the foreign set,
    // anything else leaves it in.
    std::string journal_guid;
    ForeignTunCode code;
    int interfaces;
  };
  const Case cases[] = {
      {"the journal names this adapter", tun.adapter_name, ForeignTunCode::kInactive, 0},
      {"the journal names another adapter", testing::kTunGuid, ForeignTunCode::kRouteTakeover, 1},
  };
  for (const Case& c : cases) {
    GatewayRouterJournal journal = testing::SampleGateway();
    journal.stage = "tun_cleanup_pending";
    journal.tun_guid = c.journal_guid;
    // Written to the same path on each pass, so the second case replaces the journal of the first.
    testing::WriteRaw(testing::kGatewayPath, EncodeGatewayRouterJournal(journal));
    // Makes sure the journal is really accepted as proof before the inspection runs. If it were
    // not, the second case could pass merely because no owner was known, rather than because the
    // journal names another adapter.
    ASSERT_EQ(CurrentProductTunOwnershipGUID(), c.journal_guid) << c.what;

    ForeignTunInspection got = Inspect();
    // Compared by name so that a mismatch prints the code as text.
    EXPECT_EQ(ForeignTunCodeName(got.report.code), ForeignTunCodeName(c.code)) << c.what;
    EXPECT_EQ(got.error.ok(), c.code == ForeignTunCode::kInactive) << c.what;
    // The product's own adapter is left out of the counts altogether: 0 interfaces and 0 routes
    // when the journal names it, 1 interface and its routes when it does not.
    EXPECT_EQ(got.report.interface_count, c.interfaces) << c.what;
    EXPECT_EQ(got.report.route_count > 0, c.interfaces > 0) << c.what;
    // Its routes carry the destinations either way: all of them are proved.
    EXPECT_EQ(got.report.proved_count, 5) << c.what;
  }
}

TEST_F(ForeignTunInspectTest, EvidenceThatCannotBeReadGivesTheZeroReport) {
  sim::InjectFault(
      {.function = "GetAdaptersAddresses", .error = win::ERROR_NOT_ENOUGH_MEMORY, .count = -1});
  std::string vpn = sim::AddWfpProvider({.name = "WireGuard"});
  // On a readable machine this block would give kWfpPolicy, as in the test of the VPN provider
  // above. Here it must leave no trace, neither in the counts nor in the code.
  sim::AddWfpFilter({.provider_key = vpn, .action_type = win::FWP_ACTION_BLOCK});
  ForeignTunInspection got = Inspect();
  // Only level, code and owner_unknown are set, and the remaining fields keep their defaults. A
  // caller must not read those zeros as "nothing found", which is why owner_unknown is true.
  ForeignTunReport zero{.level = ForeignTunLevel::kUnknown,
                        .code = ForeignTunCode::kOwnerUnknown,
                        .owner_unknown = true};
  EXPECT_EQ(got.report, zero);
  EXPECT_EQ(ForeignTunReportOf(got.error), zero);
  EXPECT_EQ(got.error.text(), "foreign_tun_owner_unknown");
  // The text stays the fixed code; the Win32 error that explains it is found in the cause.
  EXPECT_TRUE(IsWin32(got.error.cause(), win::ERROR_NOT_ENOUGH_MEMORY)) << got.error.cause().text();
}

TEST_F(ForeignTunInspectTest, AnEndedContextFailsTheReading) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  // Cancelled before the call, so the inspection starts with a context that has already ended.
  cancel.Cancel();
  std::vector<ForeignTunDestination> d = Destinations();
  ForeignTunInspection got = InspectForeignTUN(ctx, d);
  EXPECT_EQ(ForeignTunCodeOf(got.error), ForeignTunCode::kOwnerUnknown);
  EXPECT_TRUE(Is(got.error.cause(), ContextCanceled())) << got.error.cause().text();
  EXPECT_EQ(got.report.destination_count, 0);
}

TEST_F(ForeignTunInspectTest, AContextEndingDuringTheProofsFailsTheReading) {
  // The hold stops the inspection inside its first best-route lookup, which gives the test a
  // moment when the proofs have begun but are not finished.
  sim::InjectFault({.function = "GetBestInterfaceEx", .hold = true});
  auto [ctx, cancel] = WithCancel(Context::Background());
  std::vector<ForeignTunDestination> d = Destinations();
  ForeignTunInspection got;
  // The lambda works on got and d by reference, so both have to outlive the thread. ctx is a
  // structured binding, and the init-capture c gives the lambda an ordinary reference to it.
  std::thread inspect([&, &c = ctx] { got = InspectForeignTUN(c, d); });
  ASSERT_TRUE(sim::WaitForHeldCalls("GetBestInterfaceEx", 1, std::chrono::seconds(20)));
  // The order matters: cancelled while the lookup is still held, the context has ended by the time
  // the lookup returns. Releasing first could let the inspection finish before the cancellation.
  cancel.Cancel();
  sim::ReleaseHeldCalls("GetBestInterfaceEx");
  // got is written by the other thread, so it may be read only after the join.
  inspect.join();
  EXPECT_EQ(ForeignTunCodeOf(got.error), ForeignTunCode::kOwnerUnknown);
  EXPECT_TRUE(Is(got.error.cause(), ContextCanceled())) << got.error.cause().text();
  // A lookup had already begun, yet nothing is reported: partial proofs are dropped, not returned
  // as a smaller count.
  EXPECT_EQ(got.report.destination_count, 0);
}

// Works on hand-made evidence without a machine. The results are read by position, so got[0] to
// got[3] must be interfaces 40 to 43. Interface 12 has no marker text and neither the vpn nor the
// virtual flag, so it is left out.
TEST(ForeignTunCandidatesTest, TheProductsOwnTunAndWhatMakesACandidate) {
  constexpr const char* kOwned = "{AAAAAAAA-2222-3333-4444-555555555555}";
  InterfaceEvidenceMap evidence;
  // Neither vpn nor is_virtual is set here, although both are expected in the result: they are
  // derived from the texts.
  evidence[40] = {.if_index = 40,
                  .guid = kOwned,
                  .up = true,
                  .friendly_name = "vudud",
                  .description = "Wintun Userspace Tunnel"};
  // The matching text is in the description, not in the friendly name, and the adapter is not
  // marked as up. Neither keeps it from being a candidate.
  evidence[41] = {.if_index = 41,
                  .guid = "{bbbbbbbb-2222-3333-4444-555555555555}",
                  .friendly_name = "Ethernet 2",
                  .description = "vudud7"};
  // Nothing in its texts points to a VPN. The virtual flag alone brings it in, and its owner stays
  // unknown.
  evidence[42] = {.if_index = 42,
                  .guid = "{cccccccc-2222-3333-4444-555555555555}",
                  .up = true,
                  .is_virtual = true,
                  .friendly_name = "Unnamed"};
  // It has no name or description, so its owner is known from the provider text.
  evidence[43] = {.if_index = 43,
                  .guid = "{dddddddd-2222-3333-4444-555555555555}",
                  .up = true,
                  .vpn = true,
                  .provider = "WireGuard LLC"};
  evidence[12] = {.if_index = 12,
                  .guid = "{eeeeeeee-2222-3333-4444-555555555555}",
                  .up = true,
                  .friendly_name = "Wi-Fi"};
  // The same GUID as kOwned in another spelling, lower case without braces. Ownership must not
  // depend on how the GUID is written.
  std::vector<ForeignTunInterface> got =
      ForeignTunCandidates(evidence, "aaaaaaaa-2222-3333-4444-555555555555");
  ASSERT_EQ(got.size(), 4u);
  EXPECT_TRUE(got[0].product_owned);  // 40
  EXPECT_TRUE(got[0].known_owner);
  EXPECT_TRUE(got[0].vpn && got[0].is_virtual);
  EXPECT_FALSE(got[1].product_owned);  // 41: the name alone makes it a candidate
  EXPECT_TRUE(got[1].vpn && got[1].is_virtual);
  EXPECT_FALSE(got[1].known_owner);
  EXPECT_FALSE(got[2].known_owner);  // 42: virtual by evidence, no marker
  EXPECT_TRUE(got[3].known_owner);   // 43

  // An empty product GUID means that no journal proves anything. Interface 40 is still a candidate
  // and its driver is still recognised, but it is no longer taken for the product's own.
  got = ForeignTunCandidates(evidence, "");
  EXPECT_FALSE(got[0].product_owned);
  EXPECT_TRUE(got[0].known_owner);  // "wintun"
}

}  // namespace
}  // namespace vx::winnet
