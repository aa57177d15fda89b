// One code for every way the underlay is unavailable, with the counts and
// the cause still reachable through wraps and joins.
#include "winnet/underlay/physical_underlay_error.h"

#include <gtest/gtest.h>

#include "base/context.h"
#include "win/errors.h"

namespace vx::winnet {
namespace {

// Builds the one error that stands for an unavailable underlay and looks it up again from outside.
// MakePhysicalUnderlayError takes the diagnostics and an optional cause, and the two lookup
// functions search a whole error chain for its code and counts. The text stays the same whatever
// the cause, so a caller that needs the cause has to walk the chain, as FindWin32 and Is do.
TEST(PhysicalUnderlayErrorTest, TextAndCodeAreFixedAndTheCauseIsKept) {
  Error cause = Wrap(Win32Error(win::ERROR_NETWORK_UNREACHABLE), "GetBestInterfaceEx");
  Error err = MakePhysicalUnderlayError({}, cause);
  EXPECT_EQ(err.text(), "physical_underlay_unavailable");
  EXPECT_EQ(err.code(), "physical_underlay_unavailable");
  EXPECT_TRUE(err.cause().SameAs(cause));
  EXPECT_EQ(FindWin32(err), win::ERROR_NETWORK_UNREACHABLE);

  Error without = MakePhysicalUnderlayError({});
  EXPECT_EQ(without.text(), "physical_underlay_unavailable");
  EXPECT_FALSE(without.cause());
}

TEST(PhysicalUnderlayErrorTest, CodeAndDiagnosticsAreFoundAnywhereInTheChain) {
  PhysicalUnderlayDiagnostics d;
  d.candidate_count = 2;
  d.best_rejected = true;
  d.rejections = {{"vpn_interface", 1}, {"gateway_mismatch", 1}};
  // The underlay error is the second member of a join that is itself wrapped, so a search that
  // follows only the first branch would miss it.
  Error err = Wrap(Join({MakeError("other failure"), MakePhysicalUnderlayError(d)}), "pin routes");

  EXPECT_EQ(PhysicalUnderlayCodeOf(err), "physical_underlay_unavailable");
  auto found = PhysicalUnderlayDiagnosticsOf(err);
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(*found, d);

  // An error that merely carries the same words gives no code: the lookup recognises the error
  // itself, not its wording.
  EXPECT_EQ(PhysicalUnderlayCodeOf(MakeError("physical_underlay_unavailable", "look-alike")), "");
  EXPECT_FALSE(PhysicalUnderlayDiagnosticsOf(MakeError("plain")).has_value());
  EXPECT_EQ(PhysicalUnderlayCodeOf(Error()), "");
}

TEST(PhysicalUnderlayErrorTest, FirstUnderlayErrorInTheChainGivesTheDiagnostics) {
  PhysicalUnderlayDiagnostics outer{.candidate_count = 1};
  PhysicalUnderlayDiagnostics inner{.candidate_count = 5};
  Error err = MakePhysicalUnderlayError(outer, MakePhysicalUnderlayError(inner));
  // The search goes from the outside in and stops at the first hit, giving 1 and not the 5 of the
  // nested error.
  EXPECT_EQ(PhysicalUnderlayDiagnosticsOf(err)->candidate_count, 1);
}

TEST(PhysicalUnderlayErrorTest, ContextEndIsVisibleThroughTheError) {
  Error err = MakePhysicalUnderlayError({}, ContextCanceled());
  EXPECT_TRUE(Is(err, ContextCanceled()));
  EXPECT_TRUE(IsContextError(err));
}

TEST(PhysicalUnderlayDiagnosticsTest, ReasonsAreThoseCountedSortedByByte) {
  PhysicalUnderlayDiagnostics d;
  // A reason with a count of 0 is left out, so loopback is in the map but not in the list.
  d.rejections = {{"route_not_matching", 2},
                  {"interface_down", 1},
                  {"loopback", 0},
                  {"address_family_mismatch", 3}};
  EXPECT_EQ(d.RejectionReasons(),
            (std::vector<std::string>{"address_family_mismatch", "interface_down",
                                      "route_not_matching"}));
  EXPECT_TRUE(PhysicalUnderlayDiagnostics{}.RejectionReasons().empty());
}

}  // namespace
}  // namespace vx::winnet
