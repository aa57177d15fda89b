// The cleanup's error: a ForeignTunError whose report counts the adapters
// it concerns and hashes their GUIDs in list order.
#include "winnet/tun/stale_tun_error.h"

#include <gtest/gtest.h>

#include "winnet/journals/journal_fixture.h"
#include "winnet/tun/foreign_tun_error.h"
#include "winnet/tun/foreign_tun_guid_hash.h"

namespace vx::winnet {
namespace {

// Builds the cleanup error from a code, a list of adapters and a cause, then reads it back through
// its text, its cause chain and its report. A second error, made with no adapters and no cause,
// shows what the report holds when there is nothing to count.
TEST(StaleTunErrorTest, ReportCountsAndHashesAdapters) {
  const std::string second = "{00000000-1111-2222-3333-444444444444}";
  // The adapter with an empty GUID still counts, giving 3 interfaces with 1 up and 2 down, but it
  // adds no hash, so only two hashes are expected.
  const std::vector<Adapter> adapters = {
      {.friendly_name = "vudud1", .guid = second, .up = true},
      {.friendly_name = "vudud", .guid = "", .up = false},
      {.friendly_name = "vudud2", .guid = testing::kTunGuid, .up = false},
  };
  const Error cause = MakeError("product TUN ownership unavailable");
  Error err = ForeignTunCleanupError(ForeignTunCode::kOwnerUnknown, adapters, cause);
  EXPECT_EQ(err.text(), "foreign_tun_owner_unknown");
  EXPECT_TRUE(Is(err, cause));
  ForeignTunReport want{
      .level = ForeignTunLevel::kUnknown,
      .code = ForeignTunCode::kOwnerUnknown,
      .interface_count = 3,
      .up_count = 1,
      .down_count = 2,
      .owner_unknown = true,
      .guid_hashes = {HashForeignTunGUID(second), HashForeignTunGUID(testing::kTunGuid)}};
  EXPECT_EQ(ForeignTunReportOf(err), want);

  // Code and level are set even without adapters. The counts, the hashes and owner_unknown keep
  // their defaults.
  Error postcheck = ForeignTunCleanupError(ForeignTunCode::kPostcheckFailed, {}, {});
  EXPECT_EQ(ForeignTunCodeOf(postcheck), ForeignTunCode::kPostcheckFailed);
  EXPECT_EQ(ForeignTunReportOf(postcheck),
            (ForeignTunReport{.level = ForeignTunLevel::kUnknown,
                              .code = ForeignTunCode::kPostcheckFailed}));
}

}  // namespace
}  // namespace vx::winnet
