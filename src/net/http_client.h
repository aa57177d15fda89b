// The one HTTP(S) client of the programs, over libcurl.
//
//   vx::net::HttpClient client({.timeout = std::chrono::seconds(5)});
//   vx::net::HttpRequest req{.method = "POST", .url = base + "/log/engine",
//                            .body = body, .max_body_bytes = 4096};
//   req.headers.Add("Content-Type", "application/json");
//   auto res = client.Do(ctx, req);
//   if (!res) return res.error();          // see http_errors.h
//   if (res->status != 200) ...;           // any status is an answer
//
// What it guarantees:
//   - Redirects are never followed: a 3xx answer comes back as it is, its
//     Location in the headers.
//   - One whole-request limit (connect, send, headers, body): the client's
//     `timeout` or the context's deadline, whichever comes first. Ending
//     the context aborts a transfer in flight at once, not at the next
//     time-out.
//   - The body is read up to the request's cap; past it the transfer stops
//     (nothing more is buffered) and `body_truncated` tells the caller.
//   - Loopback hosts (localhost, 127.0.0.0/8, ::1) are never reached
//     through a proxy, whatever the environment says. Other hosts honour
//     the standard proxy variables (http_proxy, HTTPS_PROXY/https_proxy,
//     ALL_PROXY, NO_PROXY) unless `proxy_from_environment` is false; the
//     upper-case HTTP_PROXY is ignored, as libcurl does.
//   - TLS is always verified, host name included, against the system's
//     trust store plus `extra_ca_pem`.
//   - Only http and https URLs are accepted.
//
// Threads: an HttpClient is immutable; Do may run on any number of threads
// at once. Each call makes its own transfer and connection (none is kept
// for reuse), so calls never wait for each other.
#pragma once

#include <chrono>
#include <cstddef>
#include <string>

#include "base/context.h"
#include "base/result.h"
#include "net/http_errors.h"
#include "net/http_headers.h"

namespace vx::net {

inline constexpr std::size_t kDefaultMaxBodyBytes = 1 << 20;

struct HttpRequest {
  // An HTTP token ("GET", "POST", "PUT", ...), sent as written.
  std::string method = "GET";
  std::string url;
  // Sent in this order. No Content-Type is invented for a body: set one.
  HttpHeaders headers;
  // Sent with Content-Length for every method but GET and HEAD, where it
  // is sent only when not empty.
  std::string body;
  // At most this many bytes of the answer's body are kept.
  std::size_t max_body_bytes = kDefaultMaxBodyBytes;
};

struct HttpResponse {
  int status = 0;
  // The final answer's header fields (interim 1xx answers are dropped).
  HttpHeaders headers;
  std::string body;
  // The body went on past max_body_bytes: `body` holds its first
  // max_body_bytes bytes and the rest was not read.
  bool body_truncated = false;
};

struct HttpClientOptions {
  // Whole-request limit of every call; zero means none (the context's
  // deadline, if any, still applies).
  std::chrono::milliseconds timeout{30'000};
  // PEM certificates trusted besides the system store (a private CA).
  std::string extra_ca_pem;
  // For hosts other than loopback.
  bool proxy_from_environment = true;
};

class HttpClient {
 public:
  explicit HttpClient(HttpClientOptions options = {});

  // One exchange. Any status is an answer; no answer is an error: the
  // context's own error when it ended first, otherwise one of the codes of
  // http_errors.h. Text: `<METHOD> "<url without user info>": <cause>`.
  Result<HttpResponse> Do(const Context& ctx, const HttpRequest& request) const;

 private:
  HttpClientOptions options_;
};

}  // namespace vx::net
