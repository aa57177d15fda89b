// A connect killed in the middle of a usage report: the next connect sends
// the same report again, so the service counts it once.
#include <gtest/gtest.h>

#include <csignal>
#include <string>

#include "support/child_process.h"
#include "traffic_fixture.h"
#include "win/sim/core/testing.h"

// The accounting of a connect that reports `total` bytes at once, then
// waits: the parent kills it midway. Args: base URL, token, total.
VX_TEST_CHILD(traffic_report_child) {
  using namespace vx;
  using namespace vx::engine;
  if (args.size() != 3) return 2;
  billing::Client client = billing::NewClient(args[0], kVersion);
  client.SetToken(args[1]);
  int64_t total = 0;
  TrafficAccounting t(
      {.client = client,
       .machine_id = kMachine,
       .version = kVersion,
       .mode = "wifi",
       .path = DefaultTrafficPendingPath("wifi").value_or(""),
       .read_total = [&](const Context&, std::string_view) -> Result<TrafficTotals> {
         return TrafficTotals{.total = total};
       }});
  if (t.CaptureBaseline(Context())) return 3;
  total = std::stoll(args[2]);
  return t.Report(Context()) ? 4 : 0;
}

namespace vx::engine {
namespace {

class CrashSafetyTest : public TrafficTest {
 protected:
  // The next connect, whose proxy engine counts from 0 again.
  void NextConnectReports() {
    total_ = 0;
    auto t = Make();
    ASSERT_FALSE(t->CaptureBaseline(Context()));
    Error err = t->Report(Context());
    ASSERT_FALSE(err) << err.text();
  }
};

TEST_F(CrashSafetyTest, KilledAfterTheWriteBeforeTheAcknowledgementTheReportCountsOnce) {
  service_->Script(kTrafficUreportPath, {.delay = std::chrono::seconds(60)});  // the answer is held
  testing::RunningChild child("traffic_report_child", {service_->base_url(), token_, "300"});
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(service_->WaitForRequests(1, std::chrono::seconds(30)));
  auto written = FileJson(PathOf());
  ASSERT_TRUE(written);
  EXPECT_EQ(child.Kill(), -SIGKILL);

  NextConnectReports();
  auto ledger = Ledger();
  ASSERT_EQ(ledger.size(), 1u);
  EXPECT_EQ(ledger[0].request_id, (*written)["request_id"]);
  EXPECT_EQ(ledger[0].bytes, 300);
  EXPECT_EQ(ledger[0].repeats, 1);
  EXPECT_FALSE(FileJson(PathOf()));
  ASSERT_EQ(events_.events().size(), 1u);
  EXPECT_TRUE(events_.events()[0].deduplicated);
}

TEST_F(CrashSafetyTest, KilledAfterTheAcknowledgementBeforeTheDeleteTheRepeatIsADuplicate) {
  win::sim::InjectFault({.function = "DeleteFileW", .argument = PathOf(), .hold = true});
  testing::RunningChild child("traffic_report_child", {service_->base_url(), token_, "300"});
  ASSERT_TRUE(child.started());
  ASSERT_TRUE(win::sim::WaitForHeldCalls("DeleteFileW", 1, std::chrono::seconds(30)));
  EXPECT_EQ(child.Kill(), -SIGKILL);
  win::sim::ClearFaults();
  ASSERT_EQ(Ledger().size(), 1u);
  ASSERT_TRUE(FileJson(PathOf()));

  NextConnectReports();
  auto ledger = Ledger();
  ASSERT_EQ(ledger.size(), 1u);
  EXPECT_EQ(ledger[0].repeats, 1);
  EXPECT_FALSE(FileJson(PathOf()));
  ASSERT_EQ(events_.events().size(), 1u);
  EXPECT_TRUE(events_.events()[0].deduplicated);
  EXPECT_EQ(events_.events()[0].delta, 300);
}

}  // namespace
}  // namespace vx::engine
