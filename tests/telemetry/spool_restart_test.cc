// Events that were not acknowledged outlive the process that recorded them.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "upload_fixture.h"

namespace vx::telemetry {
namespace {

class SpoolRestartTest : public UploadTest {};

// Follows three reporters over one spool folder: the first leaves its events behind, the second
// replays and sends them, and the third finds nothing to replay.
TEST_F(SpoolRestartTest, NextReporterOnTheFolderReplaysAndSendsWhatWasNotAcknowledged) {
  std::vector<std::string> ids;
  {
    Reporter first = Make();  // no token: nothing leaves
    for (const char* step : {"engine_start", "route_snapshot", "app_exit"}) {
      first.Emit(step, kResultOk, "", "", {});
    }
    // Identifiers are copied in buffer order, so the later comparisons check order as well as
    // content.
    for (const Event& e : Buffered(first)) ids.push_back(e.event_id);
    // An Error converts to true on failure, so this asserts that closing succeeds even though the
    // events stay unsent.
    ASSERT_FALSE(first.CloseContext());
  }

  ::testing::internal::CaptureStdout();
  Reporter second = MakeUploading();
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(out, "[telemetry] 载入本地待重放事件 3 条\n");
  std::vector<std::string> replayed;
  for (const Event& e : Buffered(second)) replayed.push_back(e.event_id);
  EXPECT_EQ(replayed, ids);
  EXPECT_EQ(Spooled(second).size(), 3u);

  // The replayed events leave in a single request, which empties the spool for the third reporter.
  ASSERT_FALSE(second.FlushContext());
  auto uploads = Uploads();
  ASSERT_EQ(uploads.size(), 1u);
  std::vector<std::string> sent;
  for (const auto& e : SentEvents(uploads[0])) sent.push_back(e.value("event_id", ""));
  EXPECT_EQ(sent, ids) << "sent again under the same identifiers";
  EXPECT_TRUE(Spooled(second).empty());

  Reporter third = Make();
  EXPECT_TRUE(Buffered(third).empty()) << "acknowledged events are not replayed";
}

}  // namespace
}  // namespace vx::telemetry
