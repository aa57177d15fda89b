// The control API as a hostile local program or web page reaches it: whole
// HTTP connections of fuzzer-chosen requests, parsed by the library and
// decided by the router, all in memory. Beyond "no crash": no exception
// leaves a handler, every answer has a status the API gives, a request
// without the token (or from a foreign Origin) reaches no function value,
// a refusal is exactly "forbidden", and a JSON answer is one JSON text.
#include <fuzzer/FuzzedDataProvider.h>
#include <httplib.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "api/open_external.h"
#include "api/server.h"
#include "fuzz_check.h"
#include "telemetry/funnel/funnel_catalogue.h"

namespace {

using vx::Error;
using vx::MakeError;

// It contains letters, so the upper-case copy made in HeaderValue is a different string and must
// not pass for the token.
const std::string kSecret = "3f983d92baab7c4e40703d1ef8ad3b0752d2d834ed4f307ebc2d80c64d3bc5b8";
// Repeated by hand in kOrigin, in MemoryStream's local address and in the values of HeaderValue; a
// change here has to be made there too.
constexpr std::string_view kAddress = "127.0.0.1:9091";
constexpr std::string_view kOrigin = "http://127.0.0.1:9091";
constexpr std::string_view kPage = "<!DOCTYPE html>\n<title>control</title>\n<p>page</p>\n";

// What one input made the function values do, and what they were asked.
struct Fakes {
  // The names in call order, compared at the end of each input with what its requests were
  // entitled to.
  std::vector<std::string> calls;
  // Makes the function values built on Answer fail, which drives the handlers into their error
  // paths.
  bool fail = false;
  nlohmann::ordered_json status = {{"state", "off"}};
};
// Shared by both servers. Their lambdas read it when they are called, so resetting it for each
// input is enough although the servers live on.
Fakes g_fakes;

// Records the call before deciding on failure: a call that fails was still reached and must have
// been allowed.
Error Answer(const char* call) {
  g_fakes.calls.emplace_back(call);
  return g_fakes.fail ? MakeError("fake failure") : Error();
}

}  // namespace

// Replaces the shell call (the archive's object is then never linked), so
// that opening a link is one more recorded function value.
namespace vx::api {
Error OpenExternal(std::string_view) { return Answer("open"); }
}  // namespace vx::api

namespace {

// The library's request loop, reachable without a socket.
class Http : public httplib::Server {
 public:
  // A listener that is not there counts as one shutting down, to which
  // the library writes no answer of a content provider.
  Http() { svr_sock_ = 1 << 20; }
  using httplib::Server::process_request;
};

// A connection in memory: the library reads from a fixed text, its answers gather in `out_`, and
// the peer address is whatever the test picked. `in_` is only a view, so the text must outlive the
// stream.
class MemoryStream : public httplib::Stream {
 public:
  MemoryStream(std::string_view in, std::string peer) : in_(in), peer_(std::move(peer)) {}
  bool is_readable() const override { return true; }
  bool is_writable() const override { return true; }
  // Gives at most what is left: with 10 bytes in all, 8 read and 4 asked for, it returns 2. After
  // that it returns 0, which stands for the peer having closed.
  ssize_t read(char* ptr, size_t size) override {
    const size_t n = std::min(size, in_.size() - pos_);
    std::memcpy(ptr, in_.data() + pos_, n);
    pos_ += n;
    return static_cast<ssize_t>(n);
  }
  ssize_t write(const char* ptr, size_t size) override {
    out_.append(ptr, size);
    return static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = peer_;
    port = 50123;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 9091;
  }
  socket_t socket() const override { return INVALID_SOCKET; }

  bool exhausted() const { return pos_ >= in_.size(); }
  const std::string& out() const { return out_; }

 private:
  std::string_view in_;
  size_t pos_ = 0;
  std::string peer_;
  std::string out_;
};

// The order matters for destruction, which runs from last to first: `http` goes before the router
// mounted on it, and the router before the server whose handler it was built from.
struct Served {
  std::unique_ptr<vx::api::Server> server;
  std::unique_ptr<vx::api::Router> router;
  std::unique_ptr<Http> http;
};

// App mode binds every function value; serve mode only up, down, status.
Served Make(bool app) {
  Served s;
  s.server = vx::api::Server::New(
      std::string(kAddress), kSecret, [] { return Answer("up"); }, [] { return Answer("down"); },
      [] {
        g_fakes.calls.emplace_back("status");
        return g_fakes.status;
      });
  if (app) {
    // Recorded under the same name as the plain "up", since the final check asks whether a call
    // was allowed and not which of the two was made.
    s.server->SetUpModeHandler([](const std::string&) { return Answer("up"); });
    s.server->SetResetRecoveryHandler([] { return Answer("reset"); });
    s.server->SetGatewayHandlers([] { return Answer("change-ip"); },
                                 [] { return Answer("detect"); });
    s.server->SetUIEventHandler([](const vx::api::UIEvent&) { return Answer("ui-event"); });
    s.server->SetExitHandler([] { g_fakes.calls.emplace_back("exit"); });
  }
  s.server->SetPage(kPage);
  // Built only after the handlers and the page are set, so nothing depends on whether a later
  // change would still reach the router.
  s.router = std::make_unique<vx::api::Router>(s.server->Handler());
  s.http = std::make_unique<Http>();
  s.router->Mount(*s.http);
  // Left alone, the library would answer an exception with status 500, which CheckReply accepts.
  // Trapping here makes it a failure.
  s.http->set_exception_handler(
      [](const httplib::Request&, httplib::Response&, std::exception_ptr) { __builtin_trap(); });
  return s;
}

struct Peer {
  const char* ip;
  bool loopback;
};
// The expected verdict is written out by hand, so the model does not lean on the server's own
// reading of addresses. All of 127.x.x.x counts as loopback, also in its IPv4-mapped form; an
// empty address or one with a port does not.
constexpr Peer kPeers[] = {
    {"127.0.0.1", true},     {"::1", true},           {"::ffff:127.0.0.1", true},
    {"127.200.1.9", true},   {"192.168.1.20", false}, {"::ffff:10.0.0.5", false},
    {"0.0.0.0", false},      {"::", false},           {"", false},
    {"fe80::1%eth0", false}, {"127.0.0.1:80", false}, {"::2", false},
};

// Request picks with % 10, so the number of entries and that divisor must change together. "post"
// is here because method names are case-sensitive.
constexpr const char* kMethods[] = {"GET",  "POST",    "PUT",   "PATCH", "DELETE",
                                    "HEAD", "OPTIONS", "TRACE", "post",  "CONNECT"};

// Plain routes first, then spellings close to them: doubled slashes, dot segments, percent
// escapes, another case. The model does not look at which route is asked for, so entries can be
// added without changing it.
constexpr const char* kPaths[] = {
    "/",
    "/status",
    "/up",
    "/down",
    "/recovery/reset",
    "/gateway/change-ip",
    "/gateway/detect",
    "/open",
    "/ui-event",
    "/exit",
    "/status/",
    "//status",
    "/./status",
    "/a/../up",
    "/%73tatus",
    "/STATUS",
    "/up%00",
    "/up?mode=x",
    "/open?url=https%3A%2F%2Fexample.com%2F",
    "/open?url=http://a@b/",
    "*",
    "http://127.0.0.1:9091/down",
    "/open?url=",
    "/..%2fup",
    "/ui-event#x",
    "/exit;x",
};

// Picked with % 16, the number of entries. The twins in another case test that field names are
// matched without regard to it.
constexpr const char* kHeaderNames[] = {
    "Host",           "Origin",
    "Content-Type",   "X-VX-Control-Token",
    "Content-Length", "Transfer-Encoding",
    "Connection",     "Expect",
    "Range",          "Accept-Encoding",
    "Authorization",  "host",
    "ORIGIN",         "x-vx-control-token",
    "content-length", "Cookie",
};

// Header values a field name tends to carry.
std::string HeaderValue(FuzzedDataProvider& fdp, std::string_view name, size_t body_size) {
  auto lower = [](std::string_view s) {
    std::string out(s);
    for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return out;
  };
  // Folded so that the twins "host" and "ORIGIN" draw from the same values as their usual
  // spellings.
  const std::string n = lower(name);
  const uint8_t pick = fdp.ConsumeIntegral<uint8_t>();
  // Byte values of 200 and up give random text for any name; the others index the lists below. For
  // Host, 199 % 6 = 1 picks "localhost:9091".
  if (pick >= 200) return fdp.ConsumeRandomLengthString(300);
  if (n == "host") {
    const char* v[] = {"127.0.0.1:9091",   "localhost:9091",  "127.0.0.1",
                       " 127.0.0.1:9091 ", "127.0.0.1:9091.", "evil.example"};
    return v[pick % std::size(v)];
  }
  if (n == "origin") {
    const char* v[] = {"http://127.0.0.1:9091",
                       "",
                       "null",
                       "http://evil.example",
                       "http://127.0.0.1:9091/",
                       "HTTP://127.0.0.1:9091",
                       "http://localhost:9091"};
    return v[pick % std::size(v)];
  }
  if (n == "x-vx-control-token" || n == "authorization") {
    std::string upper = kSecret;
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // Near misses of the token: upper case, first character gone, doubled, or with a scheme in
    // front. Of these only the exact one and the one padded with blanks count as the token in
    // Request, which trims the value.
    const std::string v[] = {
        kSecret,          upper, kSecret.substr(1), "", " " + kSecret + " ", "Bearer " + kSecret,
        kSecret + kSecret};
    return v[pick % std::size(v)];
  }
  if (n == "content-type") {
    const char* v[] = {"application/json",
                       "Application/JSON; charset=utf-8",
                       "text/plain",
                       " application/json ;",
                       "application/jsonx",
                       "multipart/form-data; boundary=x",
                       "application/x-www-form-urlencoded"};
    return v[pick % std::size(v)];
  }
  if (n == "content-length") {
    // True, one too many, half, negative, too large for 64 bits, or not one number at all. One too
    // many makes the library run into the end of the stream; half leaves bytes that can be taken
    // for the next request.
    const std::string v[] = {std::to_string(body_size),
                             std::to_string(body_size + 1),
                             std::to_string(body_size / 2),
                             "0",
                             "-1",
                             "18446744073709551616",
                             "1025",
                             "70000",
                             " " + std::to_string(body_size),
                             "1,1"};
    return v[pick % std::size(v)];
  }
  if (n == "transfer-encoding") {
    const char* v[] = {"chunked", "Chunked", "gzip, chunked", "identity", "chunked, gzip"};
    return v[pick % std::size(v)];
  }
  if (n == "connection") return pick % 2 ? "close" : "keep-alive";
  if (n == "expect") return pick % 2 ? "100-continue" : "200-ok";
  if (n == "range") {
    const char* v[] = {"bytes=0-4", "bytes=-3", "bytes=5-1", "bytes=0-0,2-3", "bytes=99999-"};
    return v[pick % std::size(v)];
  }
  if (n == "accept-encoding") return pick % 2 ? "gzip, br" : "deflate";
  return fdp.ConsumeRandomLengthString(100);
}

// A body of some JSON shape, or any bytes.
std::string Body(FuzzedDataProvider& fdp) {
  const uint8_t kind = fdp.ConsumeIntegral<uint8_t>();
  switch (kind % 8) {
    case 0:
      return "";
    case 1: {
      const char* modes[] = {"auto", " Gateway ", "HOTSPOT", "", "wifi", "gateway\xff"};
      return std::string("{\"mode\":\"") + modes[fdp.ConsumeIntegral<uint8_t>() % 6] + "\"}";
    }
    case 2: {
      const auto rows = vx::telemetry::FunnelCatalogue().first(vx::telemetry::kUIEventRows);
      // Only the required attributes are filled in, so optional ones do not appear in this shape.
      const auto& row = rows[fdp.ConsumeIntegralInRange<size_t>(0, rows.size() - 1)];
      nlohmann::json attrs = nlohmann::json::object();
      for (const auto& [key, check] : row.required) {
        const uint8_t v = fdp.ConsumeIntegral<uint8_t>();
        // The value drawn decides the type too: 6 gives the integer 6, 7 gives 7.0 and 8 gives a
        // random string. Any attribute can thus come with a right or a wrong type.
        if (v % 3 == 0) {
          attrs[key] = v;
        } else if (v % 3 == 1) {
          attrs[key] = static_cast<double>(v);
        } else {
          attrs[key] = fdp.ConsumeRandomLengthString(20);
        }
      }
      nlohmann::json doc = {
          {"event_id", std::string(64, 'a')}, {"event_name", row.name}, {"attributes", attrs}};
      // The random strings need not be UTF-8, on which dump() throws by default; `replace`
      // substitutes the bad bytes instead.
      return doc.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
    case 3: {
      // Opens up to 20,000 levels and closes none. The object form takes 8 characters a level, so
      // it reaches 160,000 bytes. A parser that calls itself for each level would risk its stack
      // here.
      const size_t depth = fdp.ConsumeIntegralInRange<size_t>(1, 20000);
      const char open = fdp.ConsumeBool() ? '[' : '{';
      std::string out;
      for (size_t i = 0; i < depth; ++i) out += open == '[' ? "[" : "{\"mode\":";
      return out;
    }
    case 4: {
      // Numbers at or past the edge of what a double or a 64-bit integer holds, and "NaN", which
      // is not JSON. They are pasted in as text because a JSON value could not carry them
      // unchanged.
      const char* numbers[] = {"1e999999",
                               "-0",
                               "123456789012345678901234567890",
                               "18446744073709551616",
                               "1.0",
                               "-9.3e18",
                               "9.2e18",
                               "NaN"};
      const char* n = numbers[fdp.ConsumeIntegral<uint8_t>() % 8];
      // The number stands both as an attribute and as "mode", so the same body means something to
      // "/ui-event" and to "/up".
      return std::string("{\"event_id\":\"") + std::string(64, 'b') +
             "\",\"event_name\":\"page_view\",\"attributes\":{\"x\":" + n + "},\"mode\":" + n + "}";
    }
    default:
      // Three of the eight kinds end here, with a bound of 2,000 or 80,000 bytes.
      return fdp.ConsumeRandomLengthString(fdp.ConsumeBool() ? 2000 : 80000);
  }
}

// What one request shows, for a model of who may act that takes any copy
// of Host and of the token.
struct Shown {
  // Both flags cover the whole connection and are only ever turned on. Calls are recorded without
  // the request that made them, so one entitled request allows the calls of all.
  bool may_act = false;  // the token and no foreign Origin
  bool may_ui = false;   // the token and our Origin
};

// Strips spaces and tabs only, the blanks HTTP allows round a field value.
std::string Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return std::string(s);
}

bool NameIs(std::string_view a, std::string_view b) {
  // Sizes come first: std::equal reads as many characters from `b` as `a` has, and would run past
  // a shorter one.
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

// One request of the connection, written out, with what it shows.
std::string Request(FuzzedDataProvider& fdp, bool loopback, Shown* shown, bool* body_has_secret) {
  std::string method = fdp.ConsumeBool() ? kMethods[fdp.ConsumeIntegral<uint8_t>() % 10]
                                         : fdp.ConsumeRandomLengthString(10);
  std::string target = kPaths[fdp.ConsumeIntegral<uint8_t>() % std::size(kPaths)];
  const uint8_t extend = fdp.ConsumeIntegral<uint8_t>();
  if (extend % 4 == 1) target += fdp.ConsumeRandomLengthString(200);
  if (extend % 4 == 2) target = fdp.ConsumeRandomLengthString(200);
  // 255 % 4 is 3, so neither line above applied and a target from the list is lengthened, far
  // enough to meet the refusal of a target that is too long.
  if (extend == 255) target += std::string(fdp.ConsumeIntegralInRange<size_t>(0, 20000), 'a');
  const char* versions[] = {"HTTP/1.1", "HTTP/1.0", "HTTP/2", "http/1.1"};
  const std::string version = versions[fdp.ConsumeIntegral<uint8_t>() % 4];

  std::string body = Body(fdp);
  const bool chunked = fdp.ConsumeBool();
  std::vector<std::pair<std::string, std::string>> headers;
  // One bit each is enough for the exact values. Random text would hardly ever hit the token, and
  // nearly every input would stop at the refusal.
  if (fdp.ConsumeBool()) headers.emplace_back("Host", std::string(kAddress));
  if (fdp.ConsumeBool()) headers.emplace_back("X-VX-Control-Token", kSecret);
  if (fdp.ConsumeBool()) headers.emplace_back("Origin", std::string(kOrigin));
  if (fdp.ConsumeBool()) headers.emplace_back("Content-Type", "application/json");
  // These may repeat or contradict the four above, giving two Hosts or a second, wrong token.
  const size_t more = fdp.ConsumeIntegralInRange<size_t>(0, 8);
  for (size_t i = 0; i < more; ++i) {
    std::string name = fdp.ConsumeBool() ? kHeaderNames[fdp.ConsumeIntegral<uint8_t>() % 16]
                                         : fdp.ConsumeRandomLengthString(30);
    std::string value = HeaderValue(fdp, name, body.size());
    headers.emplace_back(std::move(name), std::move(value));
  }

  std::string wire;
  if (chunked) {
    // Added even when a Content-Length or another Transfer-Encoding was drawn, so the framing may
    // contradict itself.
    headers.emplace_back("Transfer-Encoding", "chunked");
    size_t at = 0;
    while (at < body.size()) {
      // At least 1, because a chunk of size 0 would end the body early.
      const size_t n = std::min(body.size() - at, fdp.ConsumeIntegralInRange<size_t>(1, 5000));
      char size[32];
      // Chunk sizes are written in hexadecimal: 5000 bytes are announced as "1388".
      std::snprintf(size, sizeof size, "%zx\r\n", n);
      wire += size;
      wire.append(body, at, n);
      wire += "\r\n";
      at += n;
    }
    wire += "0\r\n\r\n";
  } else {
    // Left out half of the time, so that the library has to decide by itself where the body ends.
    if (fdp.ConsumeBool()) headers.emplace_back("Content-Length", std::to_string(body.size()));
    wire = body;
  }

  // The model reads the headers as they were written, not as the library parsed them, and leans
  // towards granting. A failed check then means that a call was reached by a connection that
  // showed too little.
  bool host = false;
  bool token = false;
  bool origin_foreign = false;
  bool origin_ours = false;
  bool origin_seen = false;
  for (const auto& [name, value] : headers) {
    // A line break in a field starts a request of its own, unseen here.
    const bool split = (name + value).find_first_of("\r\n") != std::string::npos;
    if ((name + value).find(kSecret) != std::string::npos &&
        (split || !NameIs(name, "X-VX-Control-Token"))) {
      *body_has_secret = true;
    }
    // The library ends a field at a bare line feed too.
    const std::string v = Trim(std::string_view(value).substr(0, value.find_first_of("\r\n")));
    if (NameIs(name, "Host") && v == kAddress) host = true;
    if (NameIs(name, "X-VX-Control-Token") && v == kSecret) token = true;
    // A browser sends one Origin: of copies only the first counts.
    if (NameIs(name, "Origin") && !origin_seen) {
      // Set even for an empty value, which leaves both other flags false. An empty Origin followed
      // by the right one therefore allows acting but not a UI event.
      origin_seen = true;
      if (v == kOrigin) {
        origin_ours = true;
      } else if (!v.empty()) {
        origin_foreign = true;
      }
    }
  }
  if (loopback && host && token) {
    // A missing or empty Origin is enough to act, whereas a UI event needs our own Origin stated.
    shown->may_act = shown->may_act || !origin_foreign;
    shown->may_ui = shown->may_ui || origin_ours;
  }
  // A secret outside its own field could be read as a header of a request the model did not see,
  // if the library sets the bounds between requests elsewhere. Such an input gives up the check on
  // calls.
  if (body.find(kSecret) != std::string::npos || method.find(kSecret) != std::string::npos ||
      target.find(kSecret) != std::string::npos) {
    *body_has_secret = true;
  }

  // A line break in the request line splits it into requests of their own.
  if ((method + target).find_first_of("\r\n") != std::string::npos) *body_has_secret = true;
  std::string out = method + " " + target + " " + version + "\r\n";
  for (const auto& [name, value] : headers) out += name + ": " + value + "\r\n";
  out += "\r\n";
  return out + wire;
}

// The API's own, and the library's refusals before the router decides: a
// request it cannot parse (400), a target too long (414), a bad Range
// (416), an Expect it does not know (417).
constexpr int kStatuses[] = {200, 400, 403, 404, 405, 413, 414, 415, 416, 417, 422, 500, 502, 503};

// One answer as read back from the connection. With `encoded` set the body is not plain text, and
// CheckReply looks at the status only.
struct Reply {
  int status = 0;
  std::string type;
  std::string body;
  bool encoded = false;
};

// The answers written to the connection, in order (interim ones skipped).
std::vector<Reply> Replies(std::string_view out, bool head) {
  std::vector<Reply> answers;
  while (!out.empty()) {
    const size_t end = out.find("\r\n\r\n");
    // An answer whose head does not end in an empty line fails, even the last one.
    FUZZ_CHECK(end != std::string_view::npos);
    std::string_view lines = out.substr(0, end);
    out.remove_prefix(end + 4);
    // "HTTP/1.1 " takes 9 characters, so the status stands at 9 to 11 and the line needs at least
    // 12.
    FUZZ_CHECK(lines.substr(0, 9) == "HTTP/1.1 " && lines.size() >= 12);
    Reply a;
    a.status = std::atoi(std::string(lines.substr(9, 3)).c_str());
    // An interim answer has no body, so with its head removed the next answer follows directly.
    if (a.status == 100) continue;
    size_t length = 0;
    size_t at = lines.find("\r\n");
    while (at != std::string_view::npos) {
      // `at` is the line break in front of the field. Each turn steps over it and looks for the
      // next one; when there is none, substr takes the last line whole and the loop ends.
      lines.remove_prefix(at + 2);
      at = lines.find("\r\n");
      std::string_view line = lines.substr(0, at);
      const size_t colon = line.find(": ");
      FUZZ_CHECK(colon != std::string_view::npos);
      std::string_view name = line.substr(0, colon);
      std::string_view value = line.substr(colon + 2);
      if (NameIs(name, "Content-Type")) a.type = std::string(value);
      // The library compresses, or sends ranges, to a client that asks: not
      // read here.
      if (NameIs(name, "Content-Encoding") || NameIs(name, "Content-Range") ||
          value.starts_with("multipart/byteranges")) {
        a.encoded = true;
      }
      if (NameIs(name, "Content-Length")) length = std::strtoull(std::string(value).c_str(), 0, 10);
      // Bodies are cut out by Content-Length alone, so a chunked answer could not be told from the
      // one after it.
      FUZZ_CHECK(!NameIs(name, "Transfer-Encoding"));
    }
    if (!head) {
      // Without this, substr would quietly shorten the body of an answer that promises more than
      // was written.
      FUZZ_CHECK(length <= out.size());
      a.body = std::string(out.substr(0, length));
      out.remove_prefix(length);
    }
    answers.push_back(std::move(a));
  }
  return answers;
}

void CheckReply(const Reply& a, bool head) {
  FUZZ_CHECK(std::find(std::begin(kStatuses), std::end(kStatuses), a.status) !=
             std::end(kStatuses));
  // The status holds for every answer, but without a plain body there is nothing more to compare.
  if (head || a.encoded) return;
  if (a.status == 403) FUZZ_CHECK(a.body == "forbidden\n" && a.type == "text/plain; charset=utf-8");
  if (a.type == "application/json") {
    FUZZ_CHECK(!a.body.empty() && a.body.back() == '\n');
    // These three must arrive escaped, so that JSON opened as a page brings no markup. The fake
    // status with "<b>&" in its "ssid" puts this to the test.
    FUZZ_CHECK(a.body.find_first_of("<>&") == std::string::npos);
    FUZZ_CHECK(nlohmann::json::accept(std::string_view(a.body).substr(0, a.body.size() - 1)));
  } else if (a.type.starts_with("text/plain")) {
    FUZZ_CHECK(!a.body.empty() && a.body.back() == '\n');
  }
}

}  // namespace

// One input is one connection to one of two servers: it sets the fakes, writes the requests while
// noting what they show, runs them through the library, then checks the answers and the recorded
// calls.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Cleared once, ahead of the servers, because these statics are set up in the order they are
  // written.
  static const bool no_machine = [] { return unsetenv("VX_SIM_MACHINE") == 0; }();
  (void)no_machine;
  // Built once and kept for all inputs, as making them anew each time would slow the fuzzing.
  static Served app = Make(true);
  static Served serve = Make(false);

  FuzzedDataProvider fdp(data, size);
  // Resets calls, failure and status together; anything carried over would make a failing input
  // impossible to replay alone.
  g_fakes = {};
  g_fakes.fail = fdp.ConsumeBool();
  switch (fdp.ConsumeIntegral<uint8_t>() % 4) {
    case 1:
      g_fakes.status = {{"state", "error"}, {"ssid", "V\xff\xfe<b>&"}, {"error_code", "x"}};
      break;
    case 2:
      // A count that no integer can hold; the next case tries a negative one.
      g_fakes.status = {{"attempt_count", 1e300}, {"fallback", {{"offered", true}}}};
      break;
    case 3:
      g_fakes.status = {{"step", fdp.ConsumeRandomLengthString(40)}, {"attempt_count", -1}};
      break;
    default:
      break;
  }
  Served& s = fdp.ConsumeBool() ? app : serve;
  const Peer& peer = kPeers[fdp.ConsumeIntegral<uint8_t>() % std::size(kPeers)];

  Shown shown;
  bool secret_elsewhere = false;
  bool head = false;
  std::string wire;
  const bool raw = fdp.ConsumeIntegral<uint8_t>() < 16;
  if (raw) {
    // `shown` stays all false here, so unless the text contains the secret, not a single call may
    // be recorded.
    wire = fdp.ConsumeRemainingBytesAsString();
    secret_elsewhere = wire.find(kSecret) != std::string::npos;
  } else {
    const size_t requests = fdp.ConsumeIntegralInRange<size_t>(1, 3);
    for (size_t i = 0; i < requests; ++i) {
      wire += Request(fdp, peer.loopback, &shown, &secret_elsewhere);
    }
  }
  // The library leaves out the body of an answer to HEAD.
  head = wire.find("HEAD ") != std::string::npos;

  MemoryStream stream(wire, peer.ip);
  try {
    // More rounds than the three requests written, because line breaks and leftover body bytes can
    // make further ones. What is still unread after eight is ignored.
    for (int i = 0; i < 8 && !stream.exhausted(); ++i) {
      bool closed = false;
      if (!s.http->process_request(stream, false, closed, nullptr) || closed) break;
    }
  } catch (...) {
    __builtin_trap();
  }

  // For reading a failing input: VX_FUZZ_DUMP=1 shows the connection.
  static const bool dump = std::getenv("VX_FUZZ_DUMP") != nullptr;
  if (dump) {
    std::fprintf(stderr, "peer %s\n>>>\n", peer.ip);
    std::fwrite(wire.data(), 1, wire.size(), stderr);
    std::fprintf(stderr, "\n<<<\n%s\ncalls:", stream.out().c_str());
    for (const std::string& call : g_fakes.calls) std::fprintf(stderr, " %s", call.c_str());
    std::fprintf(stderr, "\n");
  }
  // A HEAD answer can state the length of a body that was not sent, which would throw off the
  // splitting, so one HEAD in the text skips the reading of all answers.
  if (!head) {
    for (const Reply& a : Replies(stream.out(), false)) CheckReply(a, false);
  }
  if (!secret_elsewhere) {
    for (const std::string& call : g_fakes.calls) {
      // "status" counts as well: even reading the state takes the token.
      FUZZ_CHECK(call == "ui-event" ? shown.may_ui : shown.may_act);
    }
  }
  return 0;
}
