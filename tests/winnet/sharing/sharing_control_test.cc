// Sharing on the owned pair of connections: the pair checks, the refusal
// while anything shares, the public and private sides bound exactly, a
// disable that touches only the pair, and the question whether anything
// shares, which asks a helper child only while SharedAccess runs.
#include "winnet/sharing/sharing_control.h"

#include <gtest/gtest.h>

#include "win/errors.h"
#include "win/services.h"
#include "win/sim/com/sharing_testing.h"
#include "win/sim/core/testing.h"
#include "win/sim/network/network_testing.h"
#include "win/sim/services/services_testing.h"
#include "winnet/com/com_leak_check.h"
#include "winnet/helpers/native_helper_phases.h"

namespace vx::winnet {
namespace {

using win::ICSSHARINGTYPE_PRIVATE;
using win::ICSSHARINGTYPE_PUBLIC;
using win::sim::SharedConnection;
using win::sim::SharedConnections;

// Drives EnableSharingContext, DisableSharingExact and HasActiveSharingContext on a simulated
// laptop with one added virtual adapter. Outcomes are read twice where state matters: from the
// returned error or answer, and from SharedConnections, which lists what is shared afterwards.
// Faults armed on CoInitializeEx and CreateProcessW act as tripwires: a call that gets there too
// early returns a different error. The limit below applies to the HasActiveSharingContext calls,
// which may wait for a helper child.
const NativeHelperTimings kPatient{.limit = std::chrono::seconds(60)};

class SharingControlTest : public testing::ComLeakCheckTest {
 protected:
  void SetUp() override {
    ComLeakCheckTest::SetUp();
    laptop_ = win::sim::MakeLaptop();
    tun_ = win::sim::AddAdapter({.friendly_name = "vudud",
                                 .description = "Wintun Userspace Tunnel",
                                 .if_type = win::IF_TYPE_PROP_VIRTUAL,
                                 .hardware = false});
  }

  win::sim::Laptop laptop_;
  // Takes the public side of the pair in the enable tests, with the laptop's Wi-Fi as the private
  // side.
  win::sim::AdapterIdentity tun_;
};

TEST_F(SharingControlTest, PairsThatAreNotOwnedPairsAreRefusedBeforeCom) {
  // With COM set to fail, a pair check made after COM initialization would report phase=com_init
  // instead of the ownership message.
  win::sim::InjectFault(
      {.function = "CoInitializeEx", .error = static_cast<win::DWORD>(win::E_FAIL), .count = -1});
  EXPECT_EQ(EnableSharingContext(Context::Background(), "{ab}", "{cd}").text(),
            "EnableSharing: invalid ownership GUIDs");
  EXPECT_EQ(
      EnableSharingContext(Context::Background(), tun_.adapter_name, " " + tun_.guid + " ").text(),
      "EnableSharing: invalid ownership GUIDs");
  // One adapter written two ways, differing in case and braces. The disable check lets even {ab}
  // pass, so what is refused here is that both sides are the same adapter.
  EXPECT_EQ(DisableSharingExact(tun_.adapter_name, "{" + tun_.guid + "}").text(),
            "DisableSharingExact: invalid ownership GUIDs");
  EXPECT_EQ(DisableSharingExact(" ", tun_.guid).text(),
            "DisableSharingExact: invalid ownership GUIDs");
  // Short GUIDs pass the disable's looser check and reach COM.
  EXPECT_EQ(DisableSharingExact("{ab}", "{cd}").text(),
            "DisableSharingExact failed: HNetShare failed: phase=com_init");
}

TEST_F(SharingControlTest, EnableBindsPublicAndPrivateExactly) {
  // Upper case with braces matches the lower-case GUIDs of the machine.
  Error err =
      EnableSharingContext(Context::Background(), tun_.adapter_name, laptop_.wifi.adapter_name);
  EXPECT_FALSE(err) << err.text();
  std::vector<SharedConnection> shared = SharedConnections();
  // Sorting by type makes the comparison independent of listing order; public (0) comes before
  // private (1).
  std::sort(shared.begin(), shared.end(),
            [](const SharedConnection& a, const SharedConnection& b) { return a.type < b.type; });
  EXPECT_EQ(shared, (std::vector<SharedConnection>{{tun_.guid, ICSSHARINGTYPE_PUBLIC},
                                                   {laptop_.wifi.guid, ICSSHARINGTYPE_PRIVATE}}));
}

TEST_F(SharingControlTest, EnableRefusesWhileAnythingSharesAndChangesNothing) {
  // Ethernet is outside the requested pair, so its sharing counts as foreign.
  ASSERT_EQ(win::sim::ShareConnection(laptop_.ethernet.guid, ICSSHARINGTYPE_PUBLIC), 0u);
  Error err = EnableSharingContext(Context::Background(), tun_.guid, laptop_.wifi.guid);
  EXPECT_EQ(err.text(), "EnableSharing failed: HNetShare failed: phase=enum_connections");
  EXPECT_EQ(HNetSharePhaseOf(err), "enum_connections");
  bool foreign = false;
  // The top error gives only the step. The loop follows the causes until it reaches an empty one,
  // which tests false, and accepts the foreign-binding text at any depth.
  for (const Error* e = &err; *e; e = &e->cause())
    foreign |= e->text() == "foreign ICS binding active";
  EXPECT_TRUE(foreign);
  EXPECT_EQ(SharedConnections(),
            (std::vector<SharedConnection>{{laptop_.ethernet.guid, ICSSHARINGTYPE_PUBLIC}}));
}

TEST_F(SharingControlTest, OnlyThePublicSidePresentIsSharedAndReported) {
  // The private GUID is well formed, so it passes the pair check, but no connection carries it.
  // The public side is still shared when the error returns, so a caller can't take a failed enable
  // to mean that nothing changed.
  Error err = EnableSharingContext(Context::Background(), tun_.guid,
                                   "{11111111-2222-3333-4444-555555555555}");
  EXPECT_EQ(err.text(),
            "EnableSharing failed: owned ICS endpoints not both present public=true private=false");
  EXPECT_EQ(SharedConnections(),
            (std::vector<SharedConnection>{{tun_.guid, ICSSHARINGTYPE_PUBLIC}}));
}

TEST_F(SharingControlTest, DisableTouchesOnlyThePair) {
  // The pair has to be enabled before Ethernet is shared, because enabling refuses while anything
  // shares.
  ASSERT_FALSE(EnableSharingContext(Context::Background(), tun_.guid, laptop_.wifi.guid));
  // A third connection shared by someone else stays shared.
  ASSERT_EQ(win::sim::ShareConnection(laptop_.ethernet.guid, ICSSHARINGTYPE_PUBLIC), 0u);
  Error err = DisableSharingExact(tun_.adapter_name, laptop_.wifi.adapter_name);
  EXPECT_FALSE(err) << err.text();
  EXPECT_EQ(SharedConnections(),
            (std::vector<SharedConnection>{{laptop_.ethernet.guid, ICSSHARINGTYPE_PUBLIC}}));
  // Again, and with connections that are gone: nothing to do.
  EXPECT_FALSE(DisableSharingExact(tun_.guid, laptop_.wifi.guid));
  EXPECT_FALSE(DisableSharingExact("{11111111-2222-3333-4444-555555555555}",
                                   "{66666666-7777-8888-9999-000000000000}"));
}

TEST_F(SharingControlTest, ActiveSharingAsksAHelperOnlyWhileSharedAccessRuns) {
  // A child could not start: an answer proves none was asked for.
  win::sim::InjectFault(
      {.function = "CreateProcessW", .error = win::ERROR_ACCESS_DENIED, .count = -1});
  ASSERT_TRUE(win::sim::SetService({.name = "SharedAccess", .state = win::SERVICE_STOPPED}));
  auto stopped = HasActiveSharingContext(Context::Background(), kPatient);
  ASSERT_TRUE(stopped.ok()) << stopped.error().text();
  EXPECT_FALSE(*stopped);

  // The 2 in the message is SERVICE_START_PENDING. CreateProcessW is still set to fail, so getting
  // this text shows that the state check ended the call before a helper was started.
  ASSERT_TRUE(win::sim::SetService(
      {.name = "SharedAccess", .state = win::SERVICE_START_PENDING, .pending_queries = -1}));
  EXPECT_EQ(HasActiveSharingContext(Context::Background(), kPatient).error().text(),
            "SharedAccess 状态不稳定: 2");

  // From here a helper child is needed, so the CreateProcessW fault has to go.
  win::sim::ClearFaults();
  ASSERT_TRUE(win::sim::SetService({.name = "SharedAccess", .state = win::SERVICE_RUNNING}));
  auto none = HasActiveSharingContext(Context::Background(), kPatient);
  ASSERT_TRUE(none.ok()) << none.error().text();
  // A running service alone doesn't mean sharing: the answer turns true only after a connection is
  // shared below.
  EXPECT_FALSE(*none);
  ASSERT_EQ(win::sim::ShareConnection(laptop_.ethernet.guid, ICSSHARINGTYPE_PUBLIC), 0u);
  auto active = HasActiveSharingContext(Context::Background(), kPatient);
  ASSERT_TRUE(active.ok()) << active.error().text();
  EXPECT_TRUE(*active);
}

// A missing service is kept apart from a stopped one: stopped answers false, missing returns the
// error from opening it.
TEST_F(SharingControlTest, AMissingServiceIsAnError) {
  EXPECT_EQ(HasActiveSharingContext(Context::Background(), kPatient).error().text(),
            "检查 SharedAccess 状态: OpenServiceW SharedAccess: The specified service does not "
            "exist as an installed service.");
}

}  // namespace
}  // namespace vx::winnet
