// The run mode: connect, wait for the end, disconnect, close the reporter.
#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "engine_fixture.h"

namespace vx::engine {
namespace {

// Drives engine::Run to its end twice with the connect steps replaced: once when the prepare step
// fails, once when a connected engine has its context cancelled. The replaced steps carry the
// epoch and run of BeginPreparation on to the peer's later calls, so each call belongs to the same
// attempt. The fixture keeps its own reference to the recording log, so a test can still read it
// after the options have moved into Run.
class RunTest : public EngineTest {
 protected:
  Options RunOptions() {
    Options o = TestOptions();
    o.reporter.client_log = client_log_;
    return o;
  }
  std::shared_ptr<telemetry::RecordingClientLog> client_log_ =
      std::make_shared<telemetry::RecordingClientLog>();
};

TEST_F(RunTest, AFailedConnectIsReturnedAfterTheReporterIsClosed) {
  Options o = RunOptions();
  o.steps.prepare = [](Engine& e, const Context& ctx, bool) -> Result<std::shared_ptr<Prepared>> {
    auto attempt = EngineTestPeer::BeginPreparation(e, ctx);
    if (!attempt.ok()) return attempt.error();
    return EngineTestPeer::FailUp(e, attempt->epoch, kCodeFetchConfig, MakeError("拉配置失败: x"));
  };
  // Nothing cancels this context before Run returns, so the return comes from the failed prepare
  // step alone.
  auto [ctx, cancel] = WithCancel(Context());
  Error err = engine::Run(ctx, std::move(o));
  EXPECT_EQ(err.text(), "拉配置失败: x");
  EXPECT_EQ(CodeOf(err), kCodeFetchConfig);
  EXPECT_EQ(client_log_->closes(), 1);
}

TEST_F(RunTest, AnEndedContextDisconnectsAndClosesTheReporter) {
  auto instance = std::make_shared<FakeInstance>();
  auto traffic = std::make_shared<FakeUsageReport>();
  std::promise<void> connected;
  Options o = RunOptions();
  o.steps.prepare = [](Engine& e, const Context& ctx, bool) -> Result<std::shared_ptr<Prepared>> {
    auto attempt = EngineTestPeer::BeginPreparation(e, ctx);
    if (!attempt.ok()) return attempt.error();
    auto prepared = std::make_shared<Prepared>(
        PreparedContents{.owner = &e, .epoch = attempt->epoch, .run = attempt->run});
    EXPECT_TRUE(EngineTestPeer::StorePrepared(e, attempt->epoch, attempt->run, prepared));
    return prepared;
  };
  // The lambda captures locals of the test by reference. The future below is declared after them,
  // and the destructor of a future from std::async waits for its task, so they outlive Run.
  o.steps.start_prepared = [&](Engine& e, const Context&, std::shared_ptr<Prepared> p) -> Error {
    auto snap = TakePrepared(p, &e);
    if (!snap.ok()) return snap.error();
    EXPECT_TRUE(EngineTestPeer::RecordDataplane(e, snap->epoch, snap->cancel,
                                                {.instance = instance, .schema_version = 1}));
    EXPECT_TRUE(
        EngineTestPeer::RecordConnected(e, snap->epoch, snap->cancel, HashNodeTag("n"), traffic));
    // Signalled only after RecordConnected, so the cancel below meets a connected engine and not
    // one in the middle of its start.
    connected.set_value();
    return {};
  };
  auto [ctx, cancel] = WithCancel(Context());
  std::future<Error> result =
      std::async(std::launch::async, [&, c = ctx] { return engine::Run(c, std::move(o)); });
  ASSERT_EQ(connected.get_future().wait_for(30s), std::future_status::ready);
  EXPECT_NE(result.wait_for(50ms), std::future_status::ready);  // it waits for the end

  cancel();
  ASSERT_EQ(result.wait_for(30s), std::future_status::ready);
  EXPECT_FALSE(result.get());
  EXPECT_EQ(instance->closes(), 1);
  EXPECT_EQ(traffic->reports(), 1);
  EXPECT_EQ(client_log_->closes(), 1);
  // Other events may be in the log as well, so one "disconnect" at any position is enough.
  bool disconnect = false;
  for (const auto& record : client_log_->records()) disconnect |= record.event == "disconnect";
  EXPECT_TRUE(disconnect);
}

}  // namespace
}  // namespace vx::engine
