// Serve mode over the real engine driver and the development service: the
// status record answers while a connect waits on a held configuration
// fetch, and a disconnect ends that connect, which then answers 502 with a
// safe status that keeps nothing of the engine's record.
#include <gtest/gtest.h>

#include <future>

#include "api/api_fixture.h"
#include "api/server.h"
#include "base/json.h"
#include "devservice/service.h"
#include "engine/engine.h"
#include "support/sim_machine.h"

namespace vx::api {
namespace {

using namespace std::chrono_literals;
using devservice::ScriptedAnswer;

class EngineServeTest : public vx::testing::SimMachineTest {};

TEST_F(EngineServeTest, StatusAnswersDuringAHeldConnectAndDownEndsIt) {
  auto started = devservice::Service::Start();
  ASSERT_TRUE(started.ok()) << started.error().text();
  devservice::Service& service = **started;
  service.SetDefault("/log/engine", ScriptedAnswer::Status(503));
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  service.Enqueue("/config/engine", [released](const devservice::RecordedRequest&) {
    (void)released.wait_for(30s);
    return ScriptedAnswer::Status(503);
  });

  engine::Options options;
  options.server = service.base_url();
  options.machine_id = "m-0001";
  options.version = "1.9.12";
  options.console = [](std::string_view) {};
  options.reporter.spool_path = "";
  options.client.config_retry_wait = [](const Context&, SteadyDuration) { return Error(); };
  auto engine = engine::Engine::New(options);

  const int port = testing::UnusedLoopbackPort();
  const std::string addr = "127.0.0.1:" + std::to_string(port);
  auto server = Server::New(
      addr, testing::kToken, [&] { return engine->Up(); }, [&] { return engine->Down(); },
      [&] { return engine::StatusJson(engine->Status()); });
  auto served = std::async(std::launch::async, [&] { return server->Serve(); });
  ASSERT_TRUE(server->WaitUntilListening(10s));
  auto fetch = [&](testing::RawRequest r) {
    r.headers.emplace_back("Host", addr);
    r.headers.emplace_back("X-VX-Control-Token", testing::kToken);
    return testing::Fetch("", "127.0.0.1", port, r);
  };

  auto up =
      std::async(std::launch::async, [&] { return fetch({.method = "POST", .target = "/up"}); });
  ASSERT_TRUE(service.WaitForRequests(1, 20s));
  ASSERT_EQ(service.RequestsTo("/config/engine").size(), 1u);

  auto status = fetch({.target = "/status"});
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200);
  auto record = ParseJson(status->body);
  ASSERT_TRUE(record.ok()) << status->body;
  EXPECT_EQ((*record)["state"], "connecting");

  auto down = fetch({.method = "POST", .target = "/down"});
  ASSERT_TRUE(down);
  EXPECT_EQ(down->status, 200);
  EXPECT_TRUE(down->body.starts_with(R"({"ok":true,"status":{"state":"disconnected")"))
      << down->body;

  // The held fetch may run out on its own: the connect gave way already.
  release.set_value();
  ASSERT_EQ(up.wait_for(30s), std::future_status::ready);
  auto answer = up.get();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 502);
  EXPECT_EQ(answer->body, "{\"ok\":false,\"status\":{}}\n");
  EXPECT_EQ(engine->Status().state, engine::kStateDisconnected);

  server->Close();
  EXPECT_EQ(served.get().code(), kServerClosedCode);
}

}  // namespace
}  // namespace vx::api
