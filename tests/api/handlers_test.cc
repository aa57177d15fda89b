// The handlers over real HTTP: the "/up" body and its refusals, what each
// operation answers on success and failure (a failed connect or reset only
// with the safe failure status), serve mode's bindings, links, and bodies
// left unread that must not leak into the next request of the connection.
#include <gtest/gtest.h>

#include <algorithm>

#include "api/api_fixture.h"
#include "base/json.h"
#include "support/recording_browser.h"
#include "support/sim_machine.h"
#include "win/sim/shell/shell_testing.h"

namespace vx::api {
namespace {

using namespace std::chrono_literals;
using testing::Mode;
using testing::RawAnswer;
using testing::RawRequest;
using testing::RunningServer;

// A failed record that mixes the four keys kept on failure with ones that must not come out, such
// as the password and the raw error text. The markup in "error" also makes the escaping visible
// wherever the whole record is expected.
const nlohmann::ordered_json kFailedStatus = {{"state", "error"},
                                              {"ssid", "VX-1234"},
                                              {"pass", "secret-pass"},
                                              {"machine_id", "M-1"},
                                              {"backend", "legacy"},
                                              {"step", "hotspot_start"},
                                              {"error_code", "hotspot_start_failed"},
                                              {"attempt_count", 2},
                                              {"error", "<b>raw</b>"},
                                              {"engine", {{"state", "error"}}}};
// What has to be left of kFailedStatus. Answers are compared as text, so the order of the keys
// counts as well as their values.
constexpr const char* kSafe =
    R"({"backend":"legacy","step":"hotspot_start","error_code":"hotspot_start_failed","attempt_count":2})";

// Content-Length is written even for an empty body, as "0", because Serialize adds none by itself.
// An empty `type` leaves Content-Type out altogether; a request without a length, or a chunked
// one, has to be built by hand.
RawRequest Post(const std::string& target, const std::string& body = "",
                const std::string& type = "application/json") {
  RawRequest r{.method = "POST", .target = target, .body = body};
  if (!type.empty()) r.headers.emplace_back("Content-Type", type);
  r.headers.emplace_back("Content-Length", std::to_string(body.size()));
  return r;
}

// ASSERT_TRUE returns from this helper only: when no answer came the test is marked failed, but
// the caller goes on with its next line.
void ExpectAnswer(const std::optional<RawAnswer>& a, int status, const std::string& body) {
  ASSERT_TRUE(a.has_value());
  EXPECT_EQ(a->status, status);
  EXPECT_EQ(a->body, body);
}

// One server takes all the rows in turn, so each row checks two things: the exact answer, and
// whether the request got as far as the script behind the handlers.
TEST(UpTest, TheBodyChoosesTheModeOrIsRefused) {
  struct Case {
    RawRequest request;
    int status;
    const char* body;  // "" for the success answer
    const char* call;  // "" for none
  };
  // Neither type, length nor body: the plainest way to ask for the automatic mode.
  RawRequest bare{.method = "POST", .target = "/up"};
  // No length is declared here, so the size only shows while the body is read. Hex 401 is 1025
  // bytes, one more than the 1024 spaces that a row below gets past the size check.
  RawRequest chunked_large{
      .method = "POST",
      .target = "/up",
      .headers = {{"Content-Type", "application/json"}, {"Transfer-Encoding", "chunked"}},
      .body = "401\r\n" + std::string(0x401, ' ') + "\r\n0\r\n\r\n"};
  // Hex 12 is 18, the exact length of {"mode":"hotspot"}; a changed body needs a changed chunk
  // size.
  RawRequest chunked_small{
      .method = "POST",
      .target = "/up",
      .headers = {{"Content-Type", "application/json"}, {"Transfer-Encoding", "chunked"}},
      .body = "12\r\n{\"mode\":\"hotspot\"}\r\n0\r\n\r\n"};
  // Modes are trimmed and matched without regard to case, so " Gateway " becomes "up:gateway". An
  // empty body passes under any of the types tried, while 1024 spaces are a body and fail as JSON.
  // An unknown mode in well-formed JSON gives 422, but an extra key or anything but white space
  // after the object gives 400.
  const Case cases[] = {
      {bare, 200, "", "up:auto"},
      {Post("/up", "", "text/plain"), 200, "", "up:auto"},
      {Post("/up", R"({"mode":" Gateway "})"), 200, "", "up:gateway"},
      {Post("/up", R"({"mode":"HOTSPOT"})", "Application/JSON; charset=utf-8"), 200, "",
       "up:hotspot"},
      {Post("/up", R"({"mode":""})"), 200, "", "up:auto"},
      {Post("/up", R"({"mode":null})"), 200, "", "up:auto"},
      {Post("/up", "{} \n"), 200, "", "up:auto"},
      {chunked_small, 200, "", "up:hotspot"},
      {Post("/up", R"({"mode":"wifi"})"), 422, "invalid mode\n", ""},
      {Post("/up", R"({"mode":"auto","extra":1})"), 400, "invalid JSON\n", ""},
      {Post("/up", R"({"mode":"auto"}{})"), 400, "invalid JSON\n", ""},
      {Post("/up", R"({"mode":"auto"} x)"), 400, "invalid JSON\n", ""},
      {Post("/up", R"({"mode":1})"), 400, "invalid JSON\n", ""},
      {Post("/up", R"(["auto"])"), 400, "invalid JSON\n", ""},
      {Post("/up", R"({"mode":"auto")"), 400, "invalid JSON\n", ""},
      {Post("/up", R"({"mode":"auto"})", "text/plain"), 415, "application/json required\n", ""},
      {Post("/up", R"({"mode":"auto"})", ""), 415, "application/json required\n", ""},
      // The declared size is refused before the type is looked at.
      {Post("/up", std::string(1025, ' '), "text/plain"), 413, "request too large\n", ""},
      {Post("/up", std::string(1024, ' ')), 400, "invalid JSON\n", ""},
      {chunked_large, 413, "request too large\n", ""},
  };
  auto server = RunningServer::Start("127.0.0.1");
  ASSERT_TRUE(server);
  // The newline stands in a literal of its own because a raw string would keep \n as two
  // characters. The same split recurs in the expected bodies below.
  const std::string ok = R"({"ok":true,"status":{"state":"off"}})"
                         "\n";
  // Calls() keeps growing over the rows, so this holds the number expected so far.
  size_t calls = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.request.body.substr(0, 40));
    ExpectAnswer(server->Fetch(c.request), c.status, *c.body ? c.body : ok);
    auto seen = server->script().Calls();
    // A row that names a call must add exactly one, and the ASSERT also keeps back() off an empty
    // list. A refused row must leave the count as it was.
    if (*c.call) {
      ASSERT_EQ(seen.size(), ++calls);
      EXPECT_EQ(seen.back(), c.call);
    } else {
      EXPECT_EQ(seen.size(), calls);
    }
  }
}

// Both the error text and the record name the network, and the record holds its password too; the
// 502 body may show neither, only the keys of kSafe.
TEST(UpTest, AFailedConnectAnswersOnlyTheSafeStatus) {
  auto server = RunningServer::Start("127.0.0.1");
  ASSERT_TRUE(server);
  server->script().SetStatus(kFailedStatus);
  server->script().Set(
      [](testing::Script& s) { s.up_error = MakeError("hotspot start failed for VX-1234"); });
  ExpectAnswer(server->Fetch(Post("/up", R"({"mode":"hotspot"})")), 502,
               std::string(R"({"ok":false,"status":)") + kSafe + "}\n");
}

// The same body check runs in serve mode, so "wifi" is still refused, but a valid "gateway"
// arrives as plain "up" with the mode dropped.
TEST(UpTest, ServeModeChecksTheBodyButConnectsWithoutAMode) {
  auto server = RunningServer::Start("127.0.0.1", Mode::kServe);
  ASSERT_TRUE(server);
  ExpectAnswer(server->Fetch(Post("/up", R"({"mode":"wifi"})")), 422, "invalid mode\n");
  ExpectAnswer(server->Fetch(Post("/up", R"({"mode":"gateway"})")), 200,
               R"({"ok":true,"status":{"state":"off"}})"
               "\n");
  // Two requests, one call: the refused one never got through.
  EXPECT_EQ(server->script().Calls(), std::vector<std::string>{"up"});

  // The engine driver's record holds none of the kept keys.
  server->script().SetStatus({{"state", "error"},
                              {"node", "n1"},
                              {"up", 0},
                              {"down", 0},
                              {"left_mb", nullptr},
                              {"used_mb", nullptr},
                              {"schema_version", 0},
                              {"error", "fetch failed"}});
  server->script().Set([](testing::Script& s) { s.up_error = MakeError("fetch failed"); });
  ExpectAnswer(server->Fetch(Post("/up")), 502, "{\"ok\":false,\"status\":{}}\n");
}

TEST(OperationsTest, StatusAndDownAnswerTheRecordAndFailuresTheirText) {
  auto server = RunningServer::Start("127.0.0.1");
  ASSERT_TRUE(server);
  server->script().SetStatus({{"state", "on"}, {"ssid", "<VX & co>"}});
  const std::string record = R"({"state":"on","ssid":"\u003cVX \u0026 co\u003e"})";
  auto status = server->Fetch({.target = "/status"});
  ExpectAnswer(status, 200, record + "\n");
  EXPECT_EQ(status->Header("content-type"), "application/json");

  ExpectAnswer(server->Fetch(Post("/down")), 200, R"({"ok":true,"status":)" + record + "}\n");
  // The byte \xff is not valid UTF-8. The answer must carry U+FFFD in its place, the bytes ef bf
  // bd below, so that the JSON stays readable. A failed stop gives 500 with its text, where a
  // failed connect gives 502 with a status.
  server->script().Set(
      [](testing::Script& s) { s.down_error = MakeError(std::string("stop failed: \xff")); });
  ExpectAnswer(server->Fetch(Post("/down")), 500,
               "{\"ok\":false,\"error\":\"stop failed: \xef\xbf\xbd\"}\n");
  // Reading the status leaves no entry, while the failed stop counts like the one that worked.
  EXPECT_EQ(server->script().Calls(), (std::vector<std::string>{"down", "down"}));
}

TEST(OperationsTest, ResetAndGatewayActionsNeedAnEmptyBody) {
  struct Case {
    const char* target;
    const char* call;
    // True where a failure may answer only kSafe; the two gateway actions answer the whole record
    // even then.
    bool safe_on_failure;
  };
  // Each target gets servers of its own, so the call lists start empty and can be compared whole.
  for (Case c :
       {Case{"/recovery/reset", "reset", true}, Case{"/gateway/change-ip", "change-ip", false},
        Case{"/gateway/detect", "detect", false}}) {
    SCOPED_TRACE(c.target);
    auto app = RunningServer::Start("127.0.0.1");
    ASSERT_TRUE(app);
    app->script().SetStatus(kFailedStatus);
    const std::string full = DumpJson(kFailedStatus, {.escape_html = true});
    // One space already counts as a body: nothing is trimmed here, unlike the mode in "/up". An
    // empty JSON object is refused as well.
    ExpectAnswer(app->Fetch(Post(c.target, " ", "")), 400, "empty body required\n");
    ExpectAnswer(app->Fetch(Post(c.target, "{}")), 400, "empty body required\n");
    EXPECT_TRUE(app->script().Calls().empty());
    ExpectAnswer(app->Fetch(Post(c.target, "", "")), 200, R"({"ok":true,"status":)" + full + "}\n");
    app->script().Set([](testing::Script& s) { s.action_error = MakeError("failed"); });
    // This request has no Content-Length at all, and that has to pass as an empty body just like
    // the declared zero above.
    ExpectAnswer(
        app->Fetch({.method = "POST", .target = c.target}), 502,
        R"({"ok":false,"status":)" + (c.safe_on_failure ? std::string(kSafe) : full) + "}\n");
    EXPECT_EQ(app->script().Calls(), (std::vector<std::string>{c.call, c.call}));

    auto serve = RunningServer::Start("127.0.0.1", Mode::kServe);
    ASSERT_TRUE(serve);
    // In serve mode the body is still checked first, so a request with a body gets 400 and only an
    // empty one learns, by 503, that the action cannot be had.
    ExpectAnswer(serve->Fetch(Post(c.target, " ", "")), 400, "empty body required\n");
    ExpectAnswer(serve->Fetch(Post(c.target, "", "")), 503, "{\"ok\":false}\n");
  }
}

// The second request also shows that the server goes on answering after "/exit", since the script
// merely records the call. The refused GET must not add another.
TEST(OperationsTest, ExitAsksOnceAndAnswersAtOnce) {
  auto server = RunningServer::Start("127.0.0.1");
  ASSERT_TRUE(server);
  ExpectAnswer(server->Fetch(Post("/exit")), 200, "{\"ok\":true}\n");
  ExpectAnswer(server->Fetch({.target = "/exit"}), 405, "POST only\n");
  EXPECT_EQ(server->script().Calls(), std::vector<std::string>{"exit"});
}

class OpenTest : public vx::testing::SimMachineTest {};

TEST_F(OpenTest, OnlyWebLinksWithAHostReachTheBrowser) {
  // The browser has to be declared before the first link is opened, or the rows expecting 200
  // would fail for want of an association.
  const std::string urls = vx::testing::DeclareRecordingBrowser(machine_.dir());
  ASSERT_FALSE(urls.empty());
  auto server = RunningServer::Start("127.0.0.1");
  ASSERT_TRUE(server);
  const std::string refused = R"({"ok":false,"error":"only http/https allowed"})"
                              "\n";
  struct Case {
    const char* query;
    int status;
    std::string body;
  };
  const Case cases[] = {
      {"", 400,
       R"({"ok":false,"error":"missing url"})"
       "\n"},
      {"?url=", 400,
       R"({"ok":false,"error":"missing url"})"
       "\n"},
      {"?other=https://a.example", 400,
       R"({"ok":false,"error":"missing url"})"
       "\n"},
      {"?url=file:///C:/Windows/win.ini", 400, refused},
      {"?url=javascript:alert(1)", 400, refused},
      {"?url=http://user:pw@host.example/", 400, refused},
      {"?url=http://@host.example/", 400, refused},
      {"?url=http:///path", 400, refused},
      {"?url=http://:80/", 400, refused},
      {"?url=https://host.example:port/", 400, refused},
      {"?url=https://ho%20st.example/", 400, refused},
      {"?url=ftp://host.example/", 400, refused},
      {"?url=https%3A%2F%2Fpay.example.com%2Ftraffic%2Findex%3Fmchid%3DM1", 200, "{\"ok\":true}\n"},
      {"?url=HTTP://Host.Example:8080/a%2Fb", 200, "{\"ok\":true}\n"},
      {"?url=https://[::1]:9/x&url=https://second.example", 200, "{\"ok\":true}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    ExpectAnswer(server->Fetch(Post(std::string("/open") + c.query)), c.status, c.body);
  }
  std::vector<std::string> opened = vx::testing::WaitForBrowserUrls(urls, 3, 10s);
  std::sort(opened.begin(), opened.end());
  EXPECT_EQ(opened, (std::vector<std::string>{"HTTP://Host.Example:8080/a/b", "https://[::1]:9/x",
                                              "https://pay.example.com/traffic/index?mchid=M1"}));

  // A shell that cannot open it.
  ASSERT_EQ(win::sim::SetDefaultBrowser({}), 0u);
  // The link itself passes the checks, so the failure is 502 instead of 400, and the text names
  // the step before the Windows message.
  ExpectAnswer(server->Fetch(Post("/open?url=https://a.example/")), 502,
               R"({"ok":false,"error":"ShellExecuteW browser URL: No application is associated )"
               R"(with the specified file for this operation."})"
               "\n");
}

TEST(ConnectionTest, ABodyLeftUnreadDoesNotBecomeTheNextRequest) {
  auto server = RunningServer::Start("127.0.0.1");
  ASSERT_TRUE(server);
  const std::string host = "Host: " + server->address() + "\r\n";
  // The request hidden in the body carries this token too. Were it ever taken for a request it
  // would be accepted and show up as "exit", rather than being turned away unnoticed.
  const std::string token = "X-VX-Control-Token: " + testing::kToken + "\r\n";
  // Each first request carries a body that its answer never reads; the
  // body is itself a request that must not run.
  const std::string smuggled = "POST /exit HTTP/1.1\r\n" + host + token + "\r\n";
  const std::string length = "Content-Length: " + std::to_string(smuggled.size()) + "\r\n";
  // The padding goes behind the hidden request, so a body left unread from its start would still
  // begin with a complete request.
  const std::string large = smuggled + std::string(70000, 'x');
  const std::string large_length = "Content-Length: " + std::to_string(large.size()) + "\r\n";
  // Cuts the body into chunks of at most 4096 bytes, each led by its size in hex (4096 gives
  // "1000"), and ends with the empty chunk that closes a chunked body.
  auto Chunked = [](const std::string& body) {
    std::string out;
    for (std::size_t at = 0; at < body.size(); at += 4096) {
      const std::string piece = body.substr(at, 4096);
      char size[16];
      std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
      out += size + piece + "\r\n";
    }
    return out + "0\r\n\r\n";
  };
  // "Connection: close" makes the server hang up after this answer, which is what
  // ReceiveUntilClosed waits for.
  const std::string status =
      "GET /status HTTP/1.1\r\n" + host + token + "Connection: close\r\n\r\n";
  struct Case {
    std::string first;
    int first_status;
  };
  // None of the first requests asks to close, so HTTP/1.1 keeps the connection open by default.
  // The rows differ in where the answer is decided: token, host, method, path, type, or a handler
  // that succeeds without needing the body.
  const Case cases[] = {
      {"POST /down HTTP/1.1\r\n" + host + token + length + "\r\n" + smuggled, 200},
      {"POST /down HTTP/1.1\r\n" + host + length + "\r\n" + smuggled, 403},
      {"PUT /status HTTP/1.1\r\n" + host + token + length + "\r\n" + smuggled, 405},
      {"POST /nowhere HTTP/1.1\r\n" + host + length + "\r\n" + smuggled, 404},
      {"DELETE /nowhere HTTP/1.1\r\nHost: localhost\r\n" + length + "\r\n" + smuggled, 403},
      {"POST /up HTTP/1.1\r\n" + host + token + "Content-Type: text/plain\r\n" + length + "\r\n" +
           smuggled,
       415},
      // Methods whose body the library reads only when asked to.
      {"GET /status HTTP/1.1\r\n" + host + token + length + "\r\n" + smuggled, 200},
      {"OPTIONS /up HTTP/1.1\r\n" + host + length + "\r\n" + smuggled, 403},
      // Bodies over the size the answers read.
      {"POST /down HTTP/1.1\r\n" + host + large_length + "\r\n" + large, 403},
      {"POST /down HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n" + Chunked(large),
       403},
  };
  for (const Case& c : cases) {
    // Cut short because the last rows run past 70000 bytes.
    SCOPED_TRACE(c.first.substr(0, 30));
    // One request at a time: the library reads no request sent before the
    // answer to the last.
    testing::Connection connection(server->port());
    ASSERT_TRUE(connection.Send(c.first));
    auto first = testing::ParseAnswers(connection.Receive(10s));
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].status, c.first_status);
    ASSERT_TRUE(connection.Send(status));
    auto second = testing::ParseAnswers(connection.ReceiveUntilClosed(10s));
    // Exactly one answer, and it is the status: leftover bytes would either be answered first or
    // spoil the request line sent after them.
    ASSERT_EQ(second.size(), 1u);
    EXPECT_EQ(second[0].status, 200);
    EXPECT_EQ(second[0].body, "{\"state\":\"off\"}\n");
  }
  // The rows share one server and the first of them does record "down", so the list is searched
  // for "exit" instead of being expected empty.
  for (const std::string& call : server->script().Calls()) EXPECT_NE(call, "exit");
}

}  // namespace
}  // namespace vx::api
