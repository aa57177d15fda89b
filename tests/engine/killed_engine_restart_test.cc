// An engine killed while connected, in the middle of a usage report: its
// TUN adapter stays behind and its report stays pending. The next engine's
// start collides with the adapter, the tun-cleanup helper removes it once a
// journal proves it ours, and the restart connects and sends the dead run's
// report once.
#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <thread>

#include "dataplane_fixture.h"
#include "devservice/route_script.h"
#include "devservice/service.h"
#include "devservice/service_model.h"
#include "engine/traffic/traffic_pending.h"
#include "support/child_process.h"
#include "support/data_folder.h"
#include "win/sockets/socket_helpers.h"
#include "winnet/journals/journal_fixture.h"
#include "winnet/manager.h"

namespace vx::engine {
namespace {

// Both runs: the same machine identity and version (a pending report is
// only sent by a run of its own identity), a scripted selection, events in
// memory.
Options RunOptions(const std::string& server, const std::string& api) {
  Options o;
  o.server = server;
  o.machine_id = "m-0001";
  o.version = "1.9.12";
  o.locale = "zh-CN";
  o.console = [](std::string_view) {};
  o.reporter.spool_path = "";
  o.reporter.client_log = std::make_shared<telemetry::RecordingClientLog>();
  o.reporter.upload_retry_waits = {};
  o.client.config_retry_wait = [](const Context&, SteadyDuration) { return Error(); };
  o.clash_api = api;
  auto selector = std::make_shared<ScriptedSelector>();
  o.node_selector = [selector](std::string_view, const ConfigMetadata&) { return selector; };
  return o;
}

// A connected engine that moves traffic through its TUN and reports it on a
// short period until the parent kills it. Args: base URL, local API.
VX_TEST_CHILD(engine_connected_until_killed) {
  if (args.size() != 2) return 2;
  Options o = RunOptions(args[0], args[1]);
  o.ureport_every = std::chrono::milliseconds(50);
  auto engine = Engine::New(o);
  if (Error err = engine->Up()) {
    std::fprintf(stderr, "up: %s\n", err.text().c_str());
    return 3;
  }
  std::printf("connected\n");
  std::fflush(stdout);
  const std::string payload = win::testing::Pattern(64 << 10);
  win::testing::Socket tcp = win::testing::NewSocket(win::SOCK_STREAM);
  if (win::connect(tcp.get(), win::testing::Endpoint({198, 51, 100, 10}, 80)) != 0) return 4;
  if (win::testing::SendAll(tcp.get(), payload) != 0) return 5;
  if (win::testing::ReceiveAll(tcp.get(), payload.size()).first != payload) return 6;
  std::this_thread::sleep_for(std::chrono::seconds(60));
  return 0;
}

using KilledEngineRestartTest = ServicedDataplaneTest;

TEST_F(KilledEngineRestartTest, TheRestartRemovesTheStaleAdapterAndSendsThePendingReportOnce) {
  const std::string pending_path = DefaultTrafficPendingPath(kModeEngine).value_or("");
  ASSERT_FALSE(pending_path.empty());
  // The report with the traffic is received and never answered.
  service_->Script(devservice::kTrafficUreportPath, {.delay = std::chrono::seconds(60)});
  {
    vx::testing::RunningChild child("engine_connected_until_killed", {service_->base_url(), api_},
                                    /*capture_output=*/true);
    // Its telemetry prints lines of its own.
    std::optional<std::string> line;
    while ((line = child.ReadLine()) && *line != "connected") {
    }
    ASSERT_EQ(line, "connected");
    const auto until = SteadyClock::now() + std::chrono::seconds(60);
    while (service_->RequestsTo(devservice::kTrafficUreportPath).empty() &&
           SteadyClock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(service_->RequestsTo(devservice::kTrafficUreportPath).size(), 1u);
    child.Kill();
  }
  auto left = winnet::FindAdapter("vudud");
  ASSERT_TRUE(left.ok()) << left.error().text();
  auto pending_text = vx::testing::ReadFileIfAny(pending_path);
  ASSERT_TRUE(pending_text);
  const nlohmann::json pending = nlohmann::json::parse(*pending_text, nullptr, false);
  ASSERT_TRUE(pending.is_object()) << *pending_text;
  ASSERT_GT(pending.value("bytes", int64_t{0}), 0);

  // The journal of an attempt that was cleaning its TUN up names the adapter.
  winnet::BypassJournal journal = winnet::testing::SampleBypass();
  journal.stage = "tun_cleanup_pending";
  journal.tun_guid = left->guid;
  vx::testing::WriteRaw(winnet::testing::kBypassPath, winnet::EncodeBypassJournal(journal));

  Options o = RunOptions(service_->base_url(), api_);
  o.console = console_.Sink();
  // The cleanup helper, a child of this binary, starts slowly on a loaded machine.
  o.network = winnet::New({.helper_timings = {.limit = std::chrono::seconds(60)}});
  o.tun_retry_wait = [this](const Context&, SteadyDuration d) {
    std::lock_guard lock(waits_mu_);
    waits_.push_back(d);
    return Error();
  };
  auto engine = Make(o);
  Error err = engine->Up();
  ASSERT_FALSE(err) << err.text();
  EXPECT_EQ(engine->Status().state, kStateConnected);
  EXPECT_EQ(EventsOf(*engine, "tun_retry").size(), 1u);
  EXPECT_EQ(Waits(), (std::vector<SteadyDuration>{std::chrono::seconds(3)}));
  auto adapter = winnet::FindAdapter("vudud");
  ASSERT_TRUE(adapter.ok()) << adapter.error().text();
  EXPECT_NE(adapter->guid, left->guid);
  // The connected report is acknowledged before the down: a down that cut
  // it short would make the final report send the same request again.
  const auto until = SteadyClock::now() + std::chrono::seconds(60);
  while (vx::testing::ReadFileIfAny(pending_path) && SteadyClock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_FALSE(engine->Down());

  auto ledger = service_->model().Ledger();
  ASSERT_EQ(ledger.size(), 1u);
  EXPECT_EQ(ledger[0].request_id, pending["request_id"]);
  EXPECT_EQ(ledger[0].bytes, pending["bytes"]);
  EXPECT_EQ(ledger[0].repeats, 1);  // the restart's send, answered as a duplicate
  EXPECT_FALSE(vx::testing::ReadFileIfAny(pending_path));
}

}  // namespace
}  // namespace vx::engine
