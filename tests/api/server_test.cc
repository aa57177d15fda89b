// The server's life and its connections: what it refuses to start with,
// the line it prints, a connect that holds its connection while status
// polls and idle connections go on, the bound on connections at once, and
// the read limit that closes a connection whose request never completes.
#include "api/server.h"

#include <gtest/gtest.h>

#include <future>
#include <latch>

#include "api/api_fixture.h"
#include "api/connection_tasks.h"

namespace vx::api {
namespace {

using namespace std::chrono_literals;
using testing::Connection;
using testing::RawRequest;

std::string KeepAliveStatus(const std::string& address) {
  return "GET /status HTTP/1.1\r\nHost: " + address + "\r\nX-VX-Control-Token: " + testing::kToken +
         "\r\n\r\n";
}

TEST(ServerTest, AnEmptyTokenOrABadAddressNeverListens) {
  auto no_token = Server::New("127.0.0.1:0", "", nullptr, nullptr, nullptr);
  EXPECT_EQ(no_token->Serve().text(), "control API secret is required");
  EXPECT_FALSE(no_token->WaitUntilListening(0ms));

  for (const char* addr : {"127.0.0.1", "127.0.0.1:port", "127.0.0.1:65536", "127.0.0.1:"}) {
    auto bad = Server::New(addr, testing::kToken, nullptr, nullptr, nullptr);
    Error err = bad->Serve();
    EXPECT_TRUE(err.text().starts_with(std::string("listen tcp ") + addr)) << err.text();
  }

  // A port another listener holds.
  auto first = testing::RunningServer::Start("127.0.0.1");
  ASSERT_TRUE(first);
  auto second = Server::New(first->address(), testing::kToken, nullptr, nullptr, nullptr);
  Error busy = second->Serve();
  EXPECT_TRUE(busy.text().starts_with("listen tcp " + first->address() + ": bind")) << busy.text();
}

TEST(ServerTest, TheDefaultAddressAndWhatItAccepts) {
  auto s = Server::New("", testing::kToken, nullptr, nullptr, nullptr);
  EXPECT_EQ(s->addr(), "127.0.0.1:9091");
  EXPECT_EQ(s->host(), "127.0.0.1:9091");
  EXPECT_EQ(s->origin(), "http://127.0.0.1:9091");
  EXPECT_EQ(s->secret(), testing::kToken);
}

TEST(ServerTest, ServingPrintsItsAddressAndCloseEndsIt) {
  const int port = testing::UnusedLoopbackPort();
  const std::string addr = "127.0.0.1:" + std::to_string(port);
  auto s = Server::New(addr, testing::kToken, nullptr, nullptr, [] {
    return nlohmann::ordered_json{{"state", "off"}};
  });
  ::testing::internal::CaptureStdout();
  auto served = std::async(std::launch::async, [&] { return s->Serve(); });
  ASSERT_TRUE(s->WaitUntilListening(10s));
  auto a = testing::Fetch(
      "", "127.0.0.1", port,
      {.target = "/status", .headers = {{"Host", addr}, {"X-VX-Control-Token", testing::kToken}}});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 200);
  s->Close();
  Error err = served.get();
  EXPECT_EQ(err.code(), kServerClosedCode);
  EXPECT_EQ(::testing::internal::GetCapturedStdout(),
            "[api] 本地控制 API + UI 监听 http://" + addr + "\n");
}

// The program binds before it saves its token: a second instance learns
// the address is taken without serving, and a request sent to the first
// between its bind and its serve is answered once it serves.
TEST(ServerTest, BindTakesTheAddressAndServeAnswersWhatQueuedMeanwhile) {
  const int port = testing::UnusedLoopbackPort();
  const std::string addr = "127.0.0.1:" + std::to_string(port);
  auto status = [] { return nlohmann::ordered_json{{"state", "off"}}; };
  auto first = Server::New(addr, testing::kToken, nullptr, nullptr, status);
  ASSERT_FALSE(first->Bind());
  EXPECT_FALSE(first->WaitUntilListening(0ms));

  auto second = Server::New(addr, testing::kToken, nullptr, nullptr, status);
  EXPECT_TRUE(second->Bind().text().starts_with("listen tcp " + addr + ": bind")) << addr;
  EXPECT_EQ(Server::New(addr, "", nullptr, nullptr, status)->Bind().text(),
            "control API secret is required");

  auto early = std::async(std::launch::async, [&] {
    return testing::Fetch("", "127.0.0.1", port,
                          {.target = "/status",
                           .headers = {{"Host", addr}, {"X-VX-Control-Token", testing::kToken}}});
  });
  EXPECT_EQ(early.wait_for(200ms), std::future_status::timeout);
  ::testing::internal::CaptureStdout();
  auto served = std::async(std::launch::async, [&] { return first->Serve(); });
  auto answer = early.get();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  first->Close();
  EXPECT_EQ(served.get().code(), kServerClosedCode);
  (void)::testing::internal::GetCapturedStdout();
}

TEST(ServerTest, StatusAnswersWhileAConnectHoldsItsConnectionAndIdleOnesStayOpen) {
  auto server = testing::RunningServer::Start("127.0.0.1");
  ASSERT_TRUE(server);
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::latch connecting(1);
  server->script().SetDuring([&](const std::string& call) {
    if (call != "up:auto") return;
    connecting.count_down();
    released.wait();
  });
  auto up = std::async(std::launch::async,
                       [&] { return server->Fetch({.method = "POST", .target = "/up"}); });
  connecting.wait();

  // More idle keep-alive connections than a small pool has threads.
  std::vector<std::unique_ptr<Connection>> idle;
  for (int i = 0; i < 16; ++i) {
    idle.push_back(std::make_unique<Connection>(server->port()));
    ASSERT_TRUE(idle.back()->Send(KeepAliveStatus(server->address())));
    EXPECT_NE(idle.back()->Receive(10s).find("HTTP/1.1 200"), std::string::npos);
  }
  for (int i = 0; i < 3; ++i) {
    auto status = server->Fetch({.target = "/status"});
    ASSERT_TRUE(status);
    EXPECT_EQ(status->status, 200);
  }
  auto down = server->Fetch({.method = "POST", .target = "/down"});
  ASSERT_TRUE(down);
  EXPECT_EQ(down->status, 200);

  release.set_value();
  auto answer = up.get();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_EQ(answer->body, "{\"ok\":true,\"status\":{\"state\":\"off\"}}\n");
}

TEST(ServerTest, ConnectionsPastTheLimitWaitUntilOneEnds) {
  // Idle connections outlast the time a loaded machine takes to open them
  // all, so none ends of itself and frees a place early.
  auto server =
      testing::RunningServer::Start("127.0.0.1", testing::Mode::kApp, testing::kPage, 120s);
  ASSERT_TRUE(server);
  std::vector<std::unique_ptr<Connection>> held;
  for (size_t i = 0; i < kMaxConnections; ++i) {
    held.push_back(std::make_unique<Connection>(server->port()));
    ASSERT_TRUE(held.back()->connected());
    // Served, and kept open by keep-alive.
    ASSERT_TRUE(held.back()->Send(KeepAliveStatus(server->address())));
    ASSERT_NE(held.back()->Receive(10s).find("HTTP/1.1 200"), std::string::npos) << i;
  }
  Connection waiting(server->port());
  ASSERT_TRUE(waiting.Send(KeepAliveStatus(server->address())));
  EXPECT_EQ(waiting.Receive(300ms), "");
  held.pop_back();
  EXPECT_NE(waiting.Receive(10s).find("HTTP/1.1 200"), std::string::npos);
}

TEST(ServerTest, ARequestThatNeverCompletesIsCutAtTheReadLimit) {
  const int port = testing::UnusedLoopbackPort();
  const std::string addr = "127.0.0.1:" + std::to_string(port);
  auto s = Server::New(addr, testing::kToken, nullptr, nullptr, nullptr);
  s->SetReadTimeout(200ms);
  auto served = std::async(std::launch::async, [&] { return s->Serve(); });
  ASSERT_TRUE(s->WaitUntilListening(10s));
  {
    Connection slow(port);
    ASSERT_TRUE(slow.Send("GET / HTTP/1.1\r\nHost: " + addr + "\r\n"));
    const auto start = std::chrono::steady_clock::now();
    // The library answers 400 to the cut request before it closes.
    const std::string answer = slow.ReceiveUntilClosed(10s);
    EXPECT_TRUE(slow.closed());
    EXPECT_TRUE(answer.empty() || answer.starts_with("HTTP/1.1 400")) << answer;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
  }
  s->Close();
  EXPECT_EQ(served.get().code(), kServerClosedCode);
}

}  // namespace
}  // namespace vx::api
