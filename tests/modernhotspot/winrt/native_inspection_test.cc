// The inspection every request starts from: identity, profile, adapter,
// and the capability read only for a single matching profile; and the
// name tables its results are reported with.
#include "modernhotspot/winrt/native_inspection.h"

#include <gtest/gtest.h>

#include "modernhotspot/winrt/mta_runner.h"
#include "modernhotspot/winrt/name_tables.h"
#include "platform_fixture.h"
#include "tethering_machine.h"
#include "win/sim/winrt/tethering_testing.h"

namespace vx::modernhotspot::winrt {
namespace {

// Plain copies of what an inspection found, because the NativeInspection itself lives only inside
// the worker's function. The capability starts at -1, a value apart from the real ones, which
// begin at 0.
struct Seen {
  int profiles = 0;
  int wifi = 0;
  bool checked = false;
  std::int32_t capability = -1;
  int attempts = 0;
  Capability worded;
  Error err;
};

// The inspection runs on an MTA thread. No grace is given, so the caller waits until the work is
// done and the captured reference to the request stays valid. The inspection's own error travels
// inside Seen, leaving the runner's error empty.
Seen Inspect(const NativeRequest& request) {
  return RunMTA<Seen>(
             Context::Background(),
             [&](const Context& ctx) -> MtaResult<Seen> {
               NativeInspection i;
               Error err = InspectNative(ctx, Timing{}, request, &i);
               return {{i.profile_match_count, i.wifi_match_count, i.capability_checked,
                        i.capability, i.activation.attempts, InspectionCapability(i), err},
                       {}};
             },
             std::nullopt)
      .value;
}

using NativeInspectionTest = testing::PlatformTest;

TEST_F(NativeInspectionTest, OneProfileAndOneAdapterHaveTheirCapabilityRead) {
  auto m = testing::MakeTetheringMachine();
  Seen s = Inspect(m.Request());
  ASSERT_TRUE(s.err.ok()) << s.err.text();
  EXPECT_EQ(s.profiles, 1);
  EXPECT_EQ(s.wifi, 1);
  EXPECT_TRUE(s.checked);
  EXPECT_EQ(s.worded, kCapabilityEnabled);
  // NetworkInformation, WiFiAdapter and the tethering statics.
  EXPECT_EQ(s.attempts, 3);

  // The capability is changed between two inspections of the same request, so the second must read
  // it again rather than reuse the first answer.
  ASSERT_TRUE(
      win::sim::SetTetheringCapability(m.tun.guid, win::TetheringCapability_DisabledByOperator));
  Seen disabled = Inspect(m.Request());
  EXPECT_EQ(disabled.capability, 3);
  EXPECT_EQ(disabled.worded, kCapabilityDisabled);
}

// A profile that is not found is a result, not an error: the inspection succeeds with a count of 0
// and an unknown capability.
TEST_F(NativeInspectionTest, WithoutASingleProfileTheCapabilityIsNotRead) {
  auto m = testing::MakeTetheringMachine();
  NativeRequest r = m.Request();
  r.tun_guid = *NormalizeGUID("6b29fc40-ca47-1067-b31d-00dd010662da");
  Seen s = Inspect(r);
  ASSERT_TRUE(s.err.ok());
  EXPECT_EQ(s.profiles, 0);
  EXPECT_FALSE(s.checked);
  EXPECT_EQ(s.worded, kCapabilityUnknown);
  // 0 would otherwise mean enabled, so the flag has to decide first.
  EXPECT_EQ(CapabilityName(0, false), "not_checked");
}

// The checks sit at the tables' edges: capability 7 is the last with a name and 8 prints as
// unknown_8. The closed tables never print a number: access 4 is plain unknown and operation
// status 12 is other. The Map functions are coarser than the names, so state 3, in_transition,
// counts as starting.
TEST(NameTablesTest, UnnamedValuesPrintTheirNumber) {
  EXPECT_EQ(CapabilityName(7, true), "disabled_system_capability");
  EXPECT_EQ(CapabilityName(8, true), "unknown_8");
  EXPECT_EQ(WiFiAccessName(4), "unknown_4");
  EXPECT_EQ(ClosedWiFiAccessName(4), "unknown");
  EXPECT_EQ(StateName(3), "in_transition");
  EXPECT_EQ(StateName(-2), "unknown_-2");
  EXPECT_EQ(MapState(3), kStateStarting);
  EXPECT_EQ(MapState(0), kStateUnknown);
  EXPECT_EQ(OperationStatusName(-1), "status_unavailable");
  EXPECT_EQ(OperationStatusName(11), "band_interference");
  EXPECT_EQ(OperationStatusName(12), "other");
  // Status 9 is kept apart from an ordinary failure such as 3, so a caller can tell the two
  // outcomes from each other.
  EXPECT_EQ(MapOperationStatus(9), kOperationNotOwned);
  EXPECT_EQ(MapOperationStatus(3), kOperationFailed);
  EXPECT_EQ(ConnectivityName(2), "constrained_internet");
  EXPECT_EQ(ConnectivityName(9), "unknown_9");
  EXPECT_EQ(ProfileSourceOf(0), kProfileSourceNone);
}

}  // namespace
}  // namespace vx::modernhotspot::winrt
