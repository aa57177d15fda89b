// The foreign-TUN refusal: its text and code are its code, its report and
// code are found anywhere in the chain, its cause by unwrapping.
#include "winnet/tun/foreign_tun_error.h"

#include <gtest/gtest.h>

namespace vx::winnet {
namespace {

// The error keeps three things apart: the fixed name that serves as text and code, the report that
// travels with it, and the failure underneath as its cause.
TEST(ForeignTunErrorTest, TextAndCodeAreTheCodeAndTheCauseIsWrapped) {
  Error cause = MakeError("GetAdaptersAddresses: boom");
  ForeignTunReport report{.level = ForeignTunLevel::kUnknown,
                          .code = ForeignTunCode::kOwnerUnknown,
                          .owner_unknown = true};
  // The cause's own words never reach the text: "GetAdaptersAddresses: boom" can be read only
  // through cause().
  Error err = MakeForeignTunError(ForeignTunCode::kOwnerUnknown, report, cause);
  EXPECT_EQ(err.text(), "foreign_tun_owner_unknown");
  EXPECT_EQ(err.code(), "foreign_tun_owner_unknown");
  EXPECT_TRUE(err.cause().SameAs(cause));
  EXPECT_TRUE(Is(err, cause));

  Error outer = Wrap(err, "start tunnel");
  EXPECT_EQ(ForeignTunCodeOf(outer), ForeignTunCode::kOwnerUnknown);
  EXPECT_EQ(ForeignTunReportOf(outer), report);
  // The first branch, "other", carries no record, so the search has to go on into the second one.
  EXPECT_EQ(ForeignTunReportOf(Join({MakeError("other"), err})), report);
}

TEST(ForeignTunErrorTest, NoneInTheChain) {
  EXPECT_EQ(ForeignTunCodeOf(MakeError("x")), std::nullopt);
  // A default Error holds no failure, and the answer is nullopt rather than a default report.
  EXPECT_EQ(ForeignTunReportOf(Error()), std::nullopt);
}

TEST(ForeignTunErrorTest, TheFirstRecordInTheChainWins) {
  Error inner = MakeForeignTunError(ForeignTunCode::kStopDenied, {});
  // Both errors carry a record. The search starts at the outside, so kPostcheckFailed hides
  // kStopDenied, which stays reachable through cause().
  Error outer = MakeForeignTunError(ForeignTunCode::kPostcheckFailed, {}, inner);
  EXPECT_EQ(ForeignTunCodeOf(outer), ForeignTunCode::kPostcheckFailed);
  EXPECT_EQ(outer.text(), "foreign_tun_postcheck_failed");
  EXPECT_EQ(outer.cause().text(), "foreign_tun_stop_denied");
}

TEST(ForeignTunErrorTest, ACodeOutsideTheListFallsBackToOwnerUnknown) {
  // 99 matches no enumerator. The stored code is replaced along with the text, so the two still
  // agree.
  Error err = MakeForeignTunError(static_cast<ForeignTunCode>(99), {});
  EXPECT_EQ(err.text(), "foreign_tun_owner_unknown");
  EXPECT_EQ(ForeignTunCodeOf(err), ForeignTunCode::kOwnerUnknown);
}

}  // namespace
}  // namespace vx::winnet
