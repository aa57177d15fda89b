// Who gets in, over real HTTP: one table of requests (route, method, Host,
// Origin, token) run from each loopback peer, with each whole answer
// checked; from a peer on the LAN every one of them is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "api/api_fixture.h"
#include "support/child_process.h"
#include "support/netns.h"

namespace vx::api {
namespace {

using testing::RawAnswer;
using testing::RawRequest;

// kExact sends the server's own address, kName sends localhost with the same port, and kAbsent
// leaves the header out.
enum class HostIs { kExact, kName, kAbsent };
// kEmpty sends the header with no value, a different request from kAbsent, which sends no header;
// /status accepts both and /ui-event refuses both.
enum class OriginIs { kAbsent, kEmpty, kOurs, kForeign };
// The wrong tokens include near misses of the right one, which is 64 times a: kShort has 63 of
// them and kUpper has 64 capital letters.
enum class TokenIs { kRight, kAbsent, kEmpty, kShort, kUpper };

// The status and body hold for a loopback peer; the LAN test sends the same requests but expects
// its own answer.
struct Case {
  const char* path;
  const char* method;
  HostIs host;
  OriginIs origin;
  TokenIs token;
  int status;
  const char* body;  // "" for none; "<page>" and "<status>" for those
};

constexpr const char* kForbidden = "forbidden\n";
constexpr const char* kNotFound = "404 page not found\n";
// Must match the fixture's default Script status, written as compact JSON with a line end.
constexpr const char* kStatus = "{\"state\":\"off\"}\n";

// Rows that pass the access rules on an action route use a wrong method, except the accepted POST
// to /exit. That keeps exit the one call recorded for the whole table; a new row that reaches a
// recording handler changes the call list the loopback test expects.
const Case kCases[] = {
    // The page: loopback and Host only.
    {"/", "GET", HostIs::kExact, OriginIs::kAbsent, TokenIs::kAbsent, 200, "<page>"},
    {"/", "GET", HostIs::kExact, OriginIs::kForeign, TokenIs::kAbsent, 200, "<page>"},
    {"/", "GET", HostIs::kName, OriginIs::kAbsent, TokenIs::kAbsent, 403, kForbidden},
    {"/", "GET", HostIs::kAbsent, OriginIs::kAbsent, TokenIs::kAbsent, 403, kForbidden},
    {"/", "POST", HostIs::kExact, OriginIs::kAbsent, TokenIs::kAbsent, 404, kNotFound},
    {"/", "HEAD", HostIs::kExact, OriginIs::kAbsent, TokenIs::kAbsent, 404, ""},
    {"/missing", "GET", HostIs::kExact, OriginIs::kAbsent, TokenIs::kRight, 404, kNotFound},
    {"/status/", "GET", HostIs::kExact, OriginIs::kAbsent, TokenIs::kRight, 404, kNotFound},
    {"/missing", "GET", HostIs::kName, OriginIs::kAbsent, TokenIs::kRight, 403, kForbidden},
    // A token route: the token, and an Origin absent, empty or ours.
    {"/status", "GET", HostIs::kExact, OriginIs::kAbsent, TokenIs::kRight, 200, kStatus},
    {"/status", "GET", HostIs::kExact, OriginIs::kEmpty, TokenIs::kRight, 200, kStatus},
    {"/status", "GET", HostIs::kExact, OriginIs::kOurs, TokenIs::kRight, 200, kStatus},
    {"/status", "GET", HostIs::kExact, OriginIs::kForeign, TokenIs::kRight, 403, kForbidden},
    {"/status", "GET", HostIs::kName, OriginIs::kAbsent, TokenIs::kRight, 403, kForbidden},
    {"/status", "GET", HostIs::kAbsent, OriginIs::kAbsent, TokenIs::kRight, 403, kForbidden},
    {"/status", "GET", HostIs::kExact, OriginIs::kAbsent, TokenIs::kAbsent, 403, kForbidden},
    {"/status", "GET", HostIs::kExact, OriginIs::kAbsent, TokenIs::kEmpty, 403, kForbidden},
    {"/status", "GET", HostIs::kExact, OriginIs::kAbsent, TokenIs::kShort, 403, kForbidden},
    {"/status", "GET", HostIs::kExact, OriginIs::kAbsent, TokenIs::kUpper, 403, kForbidden},
    // The method is checked only behind the access rules.
    {"/status", "POST", HostIs::kExact, OriginIs::kAbsent, TokenIs::kRight, 405, "GET only\n"},
    {"/up", "GET", HostIs::kExact, OriginIs::kAbsent, TokenIs::kAbsent, 403, kForbidden},
    {"/up", "GET", HostIs::kExact, OriginIs::kAbsent, TokenIs::kRight, 405, "POST only\n"},
    {"/down", "POST", HostIs::kExact, OriginIs::kAbsent, TokenIs::kAbsent, 403, kForbidden},
    {"/down", "PUT", HostIs::kExact, OriginIs::kOurs, TokenIs::kRight, 405, "POST only\n"},
    {"/recovery/reset", "DELETE", HostIs::kExact, OriginIs::kAbsent, TokenIs::kUpper, 403,
     kForbidden},
    {"/gateway/detect", "GET", HostIs::kExact, OriginIs::kAbsent, TokenIs::kRight, 405,
     "POST only\n"},
    {"/open", "GET", HostIs::kExact, OriginIs::kForeign, TokenIs::kRight, 403, kForbidden},
    // The exit request, registered in app mode.
    {"/exit", "POST", HostIs::kExact, OriginIs::kAbsent, TokenIs::kAbsent, 403, kForbidden},
    {"/exit", "POST", HostIs::kExact, OriginIs::kOurs, TokenIs::kRight, 200, "{\"ok\":true}\n"},
    // UI events need our Origin itself.
    {"/ui-event", "GET", HostIs::kExact, OriginIs::kOurs, TokenIs::kRight, 405, "POST only\n"},
    {"/ui-event", "GET", HostIs::kExact, OriginIs::kAbsent, TokenIs::kRight, 403, kForbidden},
    {"/ui-event", "GET", HostIs::kExact, OriginIs::kEmpty, TokenIs::kRight, 403, kForbidden},
    {"/ui-event", "GET", HostIs::kExact, OriginIs::kOurs, TokenIs::kShort, 403, kForbidden},
};

// Adds just the headers the case names. The table tests hand the result to testing::Fetch, since
// RunningServer::Fetch would fill in a missing Host and so undo kAbsent.
RawRequest RequestOf(const Case& c, const std::string& address) {
  RawRequest r{.method = c.method, .target = c.path};
  if (c.host == HostIs::kExact) r.headers.emplace_back("Host", address);
  if (c.host == HostIs::kName) {
    // The last colon starts the port even for IPv6: [::1]:8080 becomes localhost:8080.
    r.headers.emplace_back("Host", "localhost" + address.substr(address.rfind(':')));
  }
  if (c.origin == OriginIs::kEmpty) r.headers.emplace_back("Origin", "");
  if (c.origin == OriginIs::kOurs) r.headers.emplace_back("Origin", "http://" + address);
  if (c.origin == OriginIs::kForeign) r.headers.emplace_back("Origin", "http://evil.example");
  const std::string token(testing::kToken);
  if (c.token == TokenIs::kRight) r.headers.emplace_back("X-VX-Control-Token", token);
  if (c.token == TokenIs::kEmpty) r.headers.emplace_back("X-VX-Control-Token", "");
  if (c.token == TokenIs::kShort) r.headers.emplace_back("X-VX-Control-Token", token.substr(1));
  if (c.token == TokenIs::kUpper) {
    // Same length as the right token and different only in case, so a comparison that ignored case
    // would let it through.
    r.headers.emplace_back("X-VX-Control-Token", std::string(token.size(), 'A'));
  }
  return r;
}

// Derived from the expected answer: the page is HTML, another 200 is JSON, and the 403, 404 and
// 405 answers are plain text.
std::string ContentTypeOf(const Case& c) {
  if (c.status == 200 && std::string_view(c.body) == "<page>") return "text/html; charset=utf-8";
  if (c.status == 200) return "application/json";
  return "text/plain; charset=utf-8";
}

void ExpectAnswer(const Case& c, const std::optional<RawAnswer>& a, const std::string& peer) {
  SCOPED_TRACE(std::string(c.method) + " " + c.path + " from " + peer);
  // With no answer this leaves just the helper, so the caller's loop still goes on to the next
  // case.
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->status, c.status);
  std::string want = c.body;
  if (want == "<page>") want = std::string(testing::kPage);
  EXPECT_EQ(a->body, want);
  if (std::string_view(c.method) != "HEAD") {
    EXPECT_EQ(a->Header("content-type"), ContentTypeOf(c));
  }
}

TEST(AccessTest, EachLoopbackPeerGetsTheAnswerItsHeadersEarn) {
  struct Peer {
    const char* listen;
    const char* source;
  };
  for (Peer p :
       {Peer{"127.0.0.1", "127.0.0.1"}, Peer{"127.0.0.1", "127.8.9.10"}, Peer{"::1", "::1"}}) {
    auto server = testing::RunningServer::Start(p.listen);
    ASSERT_TRUE(server);
    for (const Case& c : kCases) {
      ExpectAnswer(
          c,
          testing::Fetch(p.source, server->ip(), server->port(), RequestOf(c, server->address())),
          p.source);
    }
    // Each peer has a fresh server and script, so the list covers one pass of the table. Refused
    // requests must not have reached an action; the accepted /status requests leave no entry
    // because the status function does not record.
    EXPECT_EQ(server->script().Calls(), std::vector<std::string>{"exit"});
  }
}

TEST(AccessTest, ServeModeHasNoExitRoute) {
  auto server = testing::RunningServer::Start("127.0.0.1", testing::Mode::kServe);
  ASSERT_TRUE(server);
  // Fetch adds the right Host and token, so the 404 comes from the missing route and not from the
  // access rules.
  auto a = server->Fetch({.method = "POST", .target = "/exit"});
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 404);
  EXPECT_EQ(a->body, kNotFound);
  // Without the token, and from another loopback address, the answer is still 404 and not 403: a
  // path with no route is not checked for a token.
  a = server->Fetch({.method = "POST", .target = "/exit"}, /*token=*/false, "127.0.0.2");
  ASSERT_TRUE(a);
  EXPECT_EQ(a->status, 404);
}

// The server's side of the LAN test: the API with the test's token on the
// address given, until it is stopped.
VX_TEST_CHILD(api_server_on) {
  auto script = std::make_shared<testing::Script>();
  auto server = Server::New(
      args.at(0), testing::kToken, [] { return Error(); }, [] { return Error(); },
      [script] { return script->status; });
  // App mode adds the handlers that serve mode lacks, so the LAN peer asks for the same routes as
  // the loopback peers do.
  testing::Bind(*server, script, testing::Mode::kApp);
  server->SetPage(testing::kPage);
  // Holds the process while the server listens; once it returns, the error goes to stderr and the
  // exit code is 1.
  Error err = server->Serve();
  std::cerr << err.text() << "\n";
  return 1;
}

// The LAN peer's side: every request of the table; one line each, the
// status and the body's length, then the body.
VX_TEST_CHILD(api_table_client) {
  const std::string ip = args.at(0);
  const int port = std::stoi(args.at(1));
  // The same text the server was started with, so kExact cases carry a correct Host and their
  // refusal must come from the peer's address.
  const std::string address = ip + ":" + args.at(1);
  for (const Case& c : kCases) {
    auto a = testing::Fetch("", ip, port, RequestOf(c, address));
    if (!a) {
      // The parent cannot read this as a number: its stream fails, the status stays 0, and this
      // case and those after it fail their checks.
      std::cout << "none\n";
      continue;
    }
    // The length goes first because a body may hold line ends or be empty. A refused GET is
    // written as 403 10, a line end, then the ten bytes of the forbidden text.
    std::cout << a->status << " " << a->body.size() << "\n" << a->body;
  }
  return 0;
}

TEST(AccessTest, APeerOnTheLanIsRefusedEverything) {
  if (auto why = vx::testing::NetnsUnavailable()) GTEST_SKIP() << *why;
  std::string error;
  auto net = vx::testing::HotspotNetwork::Make({}, &error);
  ASSERT_TRUE(net) << error;
  const std::string port = std::to_string(testing::UnusedLoopbackPort());
  const std::string log = ::testing::TempDir() + "/api-server-on-lan.log";
  // The namespace tool starts the program itself: it needs the path.
  const std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
  // This same program runs on both sides: one child serves in the server's namespace, and below
  // another sends the table from the LAN's.
  auto server = vx::testing::NamespaceProcess::Start(
      net->server(), {self, "--vx-test-child=api_server_on", "10.77.0.1:" + port}, log);
  ASSERT_TRUE(server);
  // Listening once the line is out.
  for (int i = 0; i < 1000; ++i) {
    // The log is opened and read afresh on each pass, for 1000 passes of 10 ms, about ten seconds
    // in all.
    std::ifstream in(log);
    std::stringstream text;
    text << in.rdbuf();
    if (text.str().find("监听") != std::string::npos) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  std::string output;
  ASSERT_EQ(net->RunIn(net->lan(), {self, "--vx-test-child=api_table_client", "10.77.0.1", port},
                       &output),
            0);
  // Answers carry no case name, so they are matched by position: both processes must walk kCases
  // in the same order.
  std::istringstream lines(output);
  for (const Case& c : kCases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.path);
    int status = 0;
    size_t size = 0;
    lines >> status >> size;
    // Takes the one line end after the length; the body starts at the next byte.
    lines.get();
    std::string body(size, '\0');
    lines.read(body.data(), static_cast<std::streamsize>(size));
    // Cases that earn 200, 404 or 405 on loopback get 403 here too, so the peer check has to come
    // before routes, methods and tokens.
    EXPECT_EQ(status, 403);
    EXPECT_EQ(body, std::string_view(c.method) == "HEAD" ? "" : kForbidden);
  }
}

}  // namespace
}  // namespace vx::api
