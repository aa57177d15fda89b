/*
 * Measures how long an outbound takes to bring back the first line of an HTTP answer. MeasureDelay
 * parses the URL, starts a context with the limit and a steady clock, and lets Exchange look up
 * the host, dial, add TLS if needed, send the request and read. The outcome is one of three: timed
 * out, failed with an error, or a delay in milliseconds. The status code plays no part, so a 404
 * is as good an answer as a 204.
 */
#include "proxyengine/delay_test.h"

#include <charconv>
#include <thread>

#include "base/strcat.h"
#include "proxyengine/name_lookup.h"
#include "proxyengine/tls_stream.h"

namespace vx::proxyengine {
namespace {

struct Url {
  bool tls = false;
  std::string host;
  std::uint16_t port = 0;
  std::string target;  // path and query
};

// Accepts only the two lower-case schemes. The port starts as the scheme's default and is
// overwritten when the authority names one.
Result<Url> ParseUrl(const std::string& text) {
  Url u;
  std::string_view rest = text;
  if (rest.starts_with("http://")) {
    rest.remove_prefix(7);
    u.port = 80;
  } else if (rest.starts_with("https://")) {
    rest.remove_prefix(8);
    u.tls = true;
    u.port = 443;
  } else {
    return MakeError(StrCat("unsupported delay test URL: ", text));
  }
  std::size_t slash = rest.find_first_of("/?");
  std::string_view authority = rest.substr(0, slash);
  u.target = slash == std::string_view::npos ? "/" : std::string(rest.substr(slash));
  if (u.target.starts_with('?')) u.target.insert(0, "/");
  if (std::size_t colon = authority.rfind(':'); colon != std::string_view::npos) {
    std::string_view port = authority.substr(colon + 1);
    auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), u.port);
    if (ec != std::errc() || end != port.data() + port.size() || u.port == 0) {
      return MakeError(StrCat("invalid port in delay test URL: ", text));
    }
    authority = authority.substr(0, colon);
  }
  if (authority.empty()) return MakeError(StrCat("no host in delay test URL: ", text));
  u.host = std::string(authority);
  return u;
}

Error Exchange(const Context& ctx, Outbound& outbound, const Url& url) {
  // The lookup happens after the clock has started, so its time is part of the delay.
  auto address = LookupIpv4(url.host);
  if (!address) return address.error();
  auto stream = outbound.DialStream(ctx, {*address, url.port});
  if (!stream) return stream.error();
  // The limit ends whatever the exchange is waiting for.
  std::stop_callback stop(ctx.StopToken(), [&] { (*stream)->Abort(); });
  // `s` is the stream the request goes through: the dialled one, or the TLS stream that takes it
  // over.
  Stream* s = stream->get();
  std::unique_ptr<Stream> tls;
  if (url.tls) {
    auto t = StartTls(std::move(*stream), url.host);
    if (!t) return t.error();
    tls = std::move(*t);
    s = tls.get();
  }
  // "Connection: close" tells the server that no second request will follow.
  std::string request = StrCat("GET ", url.target, " HTTP/1.1\r\nHost: ", url.host,
                               "\r\nUser-Agent: vx\r\nConnection: close\r\n\r\n");
  if (Error err = s->Write(request)) return Wrap(err, "send request");
  std::string head;
  char buf[4096];
  // The line end may be split between two reads, so the search covers all bytes so far. Whatever
  // follows the first line is ignored.
  while (head.find("\r\n") == std::string::npos) {
    auto n = s->Read(buf);
    if (!n) return Wrap(n.error(), "read response");
    if (*n == 0) return MakeError("read response: unexpected EOF");
    head.append(buf, *n);
    // Keeps a peer that never ends its line from growing the buffer without bound.
    if (head.size() > 64 * 1024) return MakeError("read response: status line too long");
  }
  if (!head.starts_with("HTTP/1.")) return MakeError("read response: malformed HTTP response");
  return {};
}

}  // namespace

DelayResult MeasureDelay(Outbound& outbound, const std::string& url,
                         std::chrono::milliseconds limit) {
  DelayResult out;
  // A bad URL returns before the clock starts and never touches the outbound.
  auto parsed = ParseUrl(url);
  if (!parsed) {
    out.error = parsed.error();
    return out;
  }
  auto [ctx, cancel] = WithTimeout(Context::Background(), limit);
  const auto start = std::chrono::steady_clock::now();
  Error err = Exchange(ctx, outbound, *parsed);
  // Checked before `err`, because a passed deadline may show up as some read or dial error. An
  // exchange that succeeded but ended after the deadline also counts as timed out.
  if (ctx.Done() && Is(ctx.Err(), DeadlineExceeded())) {
    out.timed_out = true;
    return out;
  }
  if (err) {
    out.error = err;
    return out;
  }
  // Whole milliseconds, rounded down: 12.9 ms reads as 12.
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                  start)
                .count();
  // A loopback round trip reads as 0, which a reader takes for no answer.
  out.delay_ms = std::max<std::int64_t>(1, ms);
  return out;
}

}  // namespace vx::proxyengine
