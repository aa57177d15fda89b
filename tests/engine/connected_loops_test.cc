// A connect end to end against the development service, the embedded
// proxy engine and the simulated machine: the usage report and the quota
// sync run at once and then on their periods, traffic through the TUN is
// reported once, and an exhausted quota goes to the handler (or, without
// one, brings the engine down); the quota operations outside the loop.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <future>

#include "dataplane_fixture.h"
#include "devservice/service.h"
#include "devservice/service_model.h"
#include "win/sockets/socket_helpers.h"

namespace vx::engine {
namespace {

using devservice::kTrafficSyncPath;
using devservice::kTrafficUreportPath;
using devservice::ScriptedAnswer;

class ConnectedTest : public ServicedDataplaneTest {
 protected:
  void SetUp() override {
    ServicedDataplaneTest::SetUp();
    if (HasFatalFailure()) return;
    service_->model().SetQuotaMb(300, 20);
  }

  // The gate runs as part of Up; the periods as the test gives them.
  Options ConnectOptions(SteadyDuration ureport_every = {}, SteadyDuration sync_every = {}) {
    Options o = DataplaneOptions(service_->base_url());
    o.defer_ready_gate = false;
    o.ureport_every = ureport_every;
    o.sync_every = sync_every;
    return o;
  }

  bool WaitFor(const std::function<bool()>& done) {
    const auto until = SteadyClock::now() + std::chrono::seconds(30);
    while (!done()) {
      if (SteadyClock::now() > until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  size_t Requests(const char* path) { return service_->RequestsTo(path).size(); }
};

TEST_F(ConnectedTest, UpConnectsAndTheLoopsRunAtOnceThenOnTheirPeriods) {
  auto engine = Make(ConnectOptions(std::chrono::milliseconds(40), std::chrono::milliseconds(30)));
  ASSERT_FALSE(engine->Up());
  EXPECT_EQ(engine->Status().state, kStateConnected);
  EXPECT_EQ(engine->Status().node, HashNodeTag("node-a"));
  ASSERT_TRUE(WaitFor([&] { return Requests(kTrafficSyncPath) >= 3; }));
  ASSERT_TRUE(WaitFor([&] { return EventsOf(*engine, "billing_sync").size() >= 3; }));
  const auto sync = EventsOf(*engine, "billing_sync");
  EXPECT_EQ(sync[0].result, "ok");
  EXPECT_EQ(sync[0].extra, (nlohmann::json{{"left_mb", 300}, {"used_mb", 20}}));
  EXPECT_TRUE(console_.Has("[engine] 配额: 剩余 300 MB / 已用 20 MB\n"));
  EXPECT_EQ(engine->Status().left_mb, 300);
  EXPECT_TRUE(EventsOf(*engine, "quota_exhausted").empty());  // 300 MB left is not exhausted
  ASSERT_FALSE(engine->Down());
  EXPECT_FALSE(HasTun());
  EXPECT_EQ(EventsOf(*engine, "disconnect").size(), 1u);
}

TEST_F(ConnectedTest, TrafficThroughTheTunIsReportedOnce) {
  auto engine = Make(ConnectOptions());
  ASSERT_FALSE(engine->Up());
  ASSERT_TRUE(WaitFor([&] { return Requests(kTrafficSyncPath) >= 1; }));

  const std::string payload = win::testing::Pattern(256 << 10);
  {
    win::testing::Socket tcp = win::testing::NewSocket(win::SOCK_STREAM);
    ASSERT_EQ(win::connect(tcp.get(), win::testing::Endpoint({198, 51, 100, 10}, 80)), 0u);
    std::jthread sender([&] {
      EXPECT_EQ(win::testing::SendAll(tcp.get(), payload), 0u);
      EXPECT_EQ(win::shutdown(tcp.get(), win::SD_SEND), 0u);
    });
    auto [echoed, err] = win::testing::ReceiveAll(tcp.get());
    EXPECT_EQ(err, 0u);
    EXPECT_EQ(echoed.size(), payload.size());
  }
  const int64_t moved = 2 * static_cast<int64_t>(payload.size());
  ASSERT_TRUE(WaitFor([&] { return engine->Status().up + engine->Status().down == moved; }));
  ASSERT_FALSE(engine->Down());

  int64_t reported = 0;
  for (const auto& entry : service_->model().Ledger()) {
    reported += entry.bytes;
    EXPECT_EQ(entry.repeats, 0);
    EXPECT_EQ(entry.mode, "engine");
  }
  EXPECT_EQ(reported, moved);
}

TEST_F(ConnectedTest, AnExhaustedQuotaGoesToTheHandlerOneTaskAtATime) {
  service_->model().SetQuotaMb(0, 700);
  // The handler's state outlives the engine: later syncs may call the
  // handler again until the engine's end joins its task.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<int64_t, int64_t>> calls;
  bool release = false;
  auto engine = Make(ConnectOptions({}, std::chrono::milliseconds(20)));
  engine->SetQuotaExhaustedHandler([&](int64_t left, int64_t used) {
    std::unique_lock lock(mu);
    calls.emplace_back(left, used);
    cv.notify_all();
    cv.wait_for(lock, std::chrono::seconds(30), [&] { return release; });
  });
  ASSERT_FALSE(engine->Up());
  // While the first handler runs, later syncs that find the quota
  // exhausted start no second one. Its task may start after a few syncs
  // on a loaded machine, so the later syncs are counted from its call.
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lock(mu);
    return !calls.empty();
  }));
  const std::size_t at_call = EventsOf(*engine, "quota_exhausted").size();
  ASSERT_TRUE(WaitFor([&] { return EventsOf(*engine, "quota_exhausted").size() >= at_call + 2; }));
  {
    std::lock_guard lock(mu);
    EXPECT_EQ(calls, (std::vector<std::pair<int64_t, int64_t>>{{0, 700}}));
    release = true;
    cv.notify_all();
  }
  // Once it returned, the next exhausted sync calls it again; the loop
  // kept its period meanwhile.
  ASSERT_TRUE(WaitFor([&] {
    std::lock_guard lock(mu);
    return calls.size() >= 2;
  }));
  auto exhausted = EventsOf(*engine, "quota_exhausted");
  EXPECT_EQ(exhausted[0].extra, (nlohmann::json{{"used_mb", 700}}));
  EXPECT_TRUE(console_.Has("[engine] 配额耗尽，交由产品编排完整停机\n"));
  EXPECT_EQ(engine->Status().state, kStateConnected);
  ASSERT_FALSE(engine->Down());
}

TEST_F(ConnectedTest, WithoutAHandlerAnExhaustedQuotaBringsTheEngineDown) {
  service_->model().SetQuotaMb(0, 5);
  auto engine = Make(ConnectOptions());
  ASSERT_FALSE(engine->Up());
  ASSERT_TRUE(WaitFor([&] { return engine->Status().state == kStateDisconnected; }));
  ASSERT_TRUE(WaitFor([&] { return !EventsOf(*engine, "disconnect").empty(); }));
  EXPECT_FALSE(HasTun());
  EXPECT_EQ(engine->Status().left_mb, 0);  // the quota outlives the down
}

TEST_F(ConnectedTest, AFailedSyncIsReportedAndTriedAgainOnTheNextTick) {
  service_->Enqueue(kTrafficSyncPath, ScriptedAnswer::Status(500));
  auto engine = Make(ConnectOptions({}, std::chrono::milliseconds(20)));
  ASSERT_FALSE(engine->Up());
  ASSERT_TRUE(WaitFor([&] {
    auto events = EventsOf(*engine, "billing_sync");
    return events.size() >= 2 && events.back().result == "ok";
  }));
  auto events = EventsOf(*engine, "billing_sync");
  EXPECT_EQ(events[0].result, "fail");
  EXPECT_EQ(events[0].error_code, "sync_error");
  EXPECT_FALSE(events[0].error_msg.empty());
  ASSERT_FALSE(engine->Down());
}

TEST_F(ConnectedTest, TheQuotaCanBeSyncedOutsideTheLoop) {
  auto engine = Make(ConnectOptions());
  auto values = engine->SyncQuotaValues();
  ASSERT_TRUE(values.ok()) << values.error().text();
  EXPECT_EQ(*values, (std::pair<int64_t, int64_t>{300, 20}));
  EXPECT_EQ(engine->Status().used_mb, 20);
  EXPECT_TRUE(EventsOf(*engine, "billing_sync").empty());
  EXPECT_EQ(engine->Status().state, kStateDisconnected);

  service_->model().SetQuotaMb(0, 1);
  EXPECT_FALSE(engine->SyncQuota());  // no quota rule here: the caller judges
  EXPECT_TRUE(EventsOf(*engine, "quota_exhausted").empty());

  service_->Enqueue(kTrafficSyncPath, ScriptedAnswer::Status(500));
  EXPECT_TRUE(engine->SyncQuota());
  EXPECT_EQ(engine->Status().left_mb, 0);  // a failure changes nothing

  Options anonymous = ConnectOptions();
  anonymous.machine_id = "";
  auto nobody = Make(anonymous);
  const size_t before = Requests(kTrafficSyncPath);
  auto refused = nobody->SyncQuotaValues();
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().text(), "no machineId");
  EXPECT_EQ(Requests(kTrafficSyncPath), before);
}

}  // namespace
}  // namespace vx::engine
