#include "net/http_client.h"

#include <algorithm>
#include <array>
#include <climits>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>

#include "base/strcat.h"
#include "base/text.h"
#include "net/curl_failure.h"
#include "net/curl_handles.h"
#include "net/curl_transfer.h"
#include "net/loopback_host.h"
#include "net/proxy_environment.h"

namespace vx::net {
namespace {

bool IsTokenChar(char c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool IsToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), IsTokenChar);
}

// A value must not end the header line early or smuggle another one in.
bool IsSafeHeaderValue(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

std::string_view TrimOws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

Error InvalidRequest(std::string_view method, std::string_view what) {
  return MakeError(kHttpInvalidRequest, StrCat(method, ": ", what));
}

// The URL parsed once by libcurl; the same parse drives the transfer, so
// what we check is what gets contacted.
struct ParsedUrl {
  CurlUrl handle;
  std::string scheme;
  std::string host;
  std::string redacted;  // for messages: no user name or password
};

std::optional<std::string> UrlPart(CURLU* u, CURLUPart part) {
  char* out = nullptr;
  if (curl_url_get(u, part, &out, 0) != CURLUE_OK) return std::nullopt;
  CurlString owned(out);
  return std::string(out);
}

Result<ParsedUrl> ParseUrl(std::string_view method, const std::string& url) {
  CurlUrl handle(curl_url());
  if (!handle) return InvalidRequest(method, "out of memory");
  if (CURLUcode rc = curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), 0); rc != CURLUE_OK) {
    return InvalidRequest(method, StrCat("invalid URL: ", curl_url_strerror(rc)));
  }
  std::optional<std::string> scheme = UrlPart(handle.get(), CURLUPART_SCHEME);
  if (!scheme || (*scheme != "http" && *scheme != "https")) {
    return InvalidRequest(method, StrCat("unsupported URL scheme \"", scheme.value_or(""), "\""));
  }
  std::optional<std::string> host = UrlPart(handle.get(), CURLUPART_HOST);
  if (!host || host->empty()) return InvalidRequest(method, "URL without host");

  ParsedUrl parsed{
      .handle = std::move(handle), .scheme = std::move(*scheme), .host = std::move(*host)};
  CurlUrl copy(curl_url_dup(parsed.handle.get()));
  if (copy) {
    curl_url_set(copy.get(), CURLUPART_USER, nullptr, 0);
    curl_url_set(copy.get(), CURLUPART_PASSWORD, nullptr, 0);
    parsed.redacted = UrlPart(copy.get(), CURLUPART_URL).value_or("");
  }
  return parsed;
}

// Everything the callbacks fill in during one transfer.
struct Sink {
  explicit Sink(std::size_t cap) : cap(cap) {}

  std::size_t cap;
  std::string body;
  bool truncated = false;
  std::vector<HttpHeader> fields;
};

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t len = size * count;
  const size_t room = sink->cap - sink->body.size();
  if (len <= room) {
    sink->body.append(data, len);
    return len;
  }
  sink->body.append(data, room);
  sink->truncated = true;
  return 0;  // stops the transfer: nothing past the cap is read
}

size_t OnHeaderLine(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<Sink*>(user);
  const size_t len = size * count;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.starts_with("HTTP/")) {
    // A new status line: an interim 1xx answer's fields are not the final
    // answer's.
    sink->fields.clear();
  } else if (!line.empty() && (line.front() == ' ' || line.front() == '\t')) {
    // Obsolete line folding continues the previous field.
    if (!sink->fields.empty()) {
      std::string& value = sink->fields.back().value;
      value = StrCat(value, " ", TrimOws(line));
    }
  } else if (size_t colon = line.find(':'); colon != std::string_view::npos && colon > 0) {
    sink->fields.push_back({std::string(TrimOws(line.substr(0, colon))),
                            std::string(TrimOws(line.substr(colon + 1)))});
  }
  return len;
}

// Collects the first failing curl_easy_setopt so that one check covers all.
class Setup {
 public:
  explicit Setup(CURL* easy) : easy_(easy) {}

  template <class T>
  void Set(CURLoption option, T value) {
    if (rc_ != CURLE_OK) return;
    rc_ = curl_easy_setopt(easy_, option, value);
  }
  CURLcode result() const { return rc_; }

 private:
  CURL* easy_;
  CURLcode rc_ = CURLE_OK;
};

Error ValidateRequest(const HttpRequest& request) {
  if (!IsToken(request.method)) return MakeError(kHttpInvalidRequest, "invalid HTTP method");
  for (const HttpHeader& h : request.headers.entries()) {
    if (!IsToken(h.name)) return InvalidRequest(request.method, "invalid header name");
    if (!IsSafeHeaderValue(h.value)) {
      return InvalidRequest(request.method, StrCat("invalid value of header ", h.name));
    }
  }
  return {};
}

// The request's fields as libcurl takes them, or nullptr when out of memory.
CurlSlist HeaderList(const HttpHeaders& headers) {
  CurlSlist list;
  auto append = [&list](const std::string& line) {
    curl_slist* grown = curl_slist_append(list.get(), line.c_str());
    if (grown == nullptr) return false;
    (void)list.release();  // `grown` is the same list, now one longer
    list.reset(grown);
    return true;
  };
  for (const HttpHeader& h : headers.entries()) {
    // "Name;" is libcurl's way to send a field with an empty value.
    if (!append(h.value.empty() ? StrCat(h.name, ";") : StrCat(h.name, ": ", h.value))) return {};
  }
  // libcurl would add a form Content-Type to every body, and an
  // "Expect: 100-continue" round trip to large ones.
  if (!headers.Has("Content-Type") && !append("Content-Type:")) return {};
  if (!headers.Has("Expect") && !append("Expect:")) return {};
  return list;
}

// When the request must be over: the client's limit or the context's
// deadline, whichever is first.
struct Deadline {
  std::optional<SteadyTime> at;
  bool is_context_deadline = false;
};

Deadline RequestDeadline(std::chrono::milliseconds limit, const Context& ctx, SteadyTime now) {
  std::optional<SteadyTime> own;
  if (limit.count() > 0) own = SaturatingAdd(now, limit);
  const std::optional<SteadyTime> ctx_deadline = ctx.Deadline();
  if (ctx_deadline && (!own || *ctx_deadline <= *own)) return {ctx_deadline, true};
  return {own, false};
}

long CeilMillis(SteadyDuration d) {
  const auto ms = std::chrono::ceil<std::chrono::milliseconds>(d).count();
  return static_cast<long>(std::clamp<decltype(ms)>(ms, 1, LONG_MAX));
}

// One exchange's libcurl state; everything the easy handle points at lives
// as long as it does.
class Transfer {
 public:
  Transfer(const HttpRequest& request, const HttpClientOptions& options, ParsedUrl url)
      : request_(request), options_(options), url_(std::move(url)), sink_(request.max_body_bytes) {}

  Error Configure(const Deadline& deadline, SteadyTime now) {
    easy_.reset(curl_easy_init());
    header_list_ = HeaderList(request_.headers);
    if (!easy_ || !header_list_) return MakeError(kHttpTransport, "out of memory");

    Setup s(easy_.get());
    s.Set(CURLOPT_CURLU, url_.handle.get());
    s.Set(CURLOPT_PROTOCOLS_STR, "http,https");
    s.Set(CURLOPT_FOLLOWLOCATION, 0L);
    s.Set(CURLOPT_NOSIGNAL, 1L);
    s.Set(CURLOPT_ERRORBUFFER, error_buffer_.data());
    if (deadline.at) s.Set(CURLOPT_TIMEOUT_MS, CeilMillis(*deadline.at - now));
    s.Set(CURLOPT_WRITEFUNCTION, &OnBody);
    s.Set(CURLOPT_WRITEDATA, &sink_);
    s.Set(CURLOPT_HEADERFUNCTION, &OnHeaderLine);
    s.Set(CURLOPT_HEADERDATA, &sink_);
    s.Set(CURLOPT_HTTPHEADER, header_list_.get());
    const std::string& method = request_.method;
    if (method == "HEAD") {
      s.Set(CURLOPT_NOBODY, 1L);
    } else if (method == "GET" && request_.body.empty()) {
      s.Set(CURLOPT_HTTPGET, 1L);
    } else {
      s.Set(CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(request_.body.size()));
      s.Set(CURLOPT_POSTFIELDS, request_.body.data());
      if (method != "POST") s.Set(CURLOPT_CUSTOMREQUEST, method.c_str());
    }
    // Both always set: an empty proxy turns proxies off, and libcurl never
    // looks the variables up in the host's environment itself.
    const ProxySetting proxy = ProxyFor(url_.scheme, url_.host, options_.proxy_from_environment);
    s.Set(CURLOPT_PROXY, proxy.proxy.c_str());
    s.Set(CURLOPT_NOPROXY, proxy.no_proxy.c_str());
    s.Set(CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    s.Set(CURLOPT_SSL_VERIFYPEER, 1L);
    s.Set(CURLOPT_SSL_VERIFYHOST, 2L);
    // Windows builds over OpenSSL then read the Windows certificate store;
    // elsewhere the system bundle is the default already.
    s.Set(CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
    if (!options_.extra_ca_pem.empty()) {
      ca_blob_.data = const_cast<char*>(options_.extra_ca_pem.data());
      ca_blob_.len = options_.extra_ca_pem.size();
      ca_blob_.flags = CURL_BLOB_NOCOPY;
      s.Set(CURLOPT_CAINFO_BLOB, &ca_blob_);
    }
    if (s.result() != CURLE_OK) {
      return MakeError(kHttpTransport,
                       StrCat("setting up the transfer: ", curl_easy_strerror(s.result())));
    }
    return {};
  }

  CURL* easy() const { return easy_.get(); }

  int Status() const {
    long status = 0;
    curl_easy_getinfo(easy_.get(), CURLINFO_RESPONSE_CODE, &status);
    return static_cast<int>(status);
  }

  // The answer, when libcurl finished it or stopped at the body cap.
  std::optional<HttpResponse> TakeResponse(CURLcode code) {
    if (code != CURLE_OK && !(code == CURLE_WRITE_ERROR && sink_.truncated)) return std::nullopt;
    return HttpResponse{.status = Status(),
                        .headers = HttpHeaders(std::move(sink_.fields)),
                        .body = std::move(sink_.body),
                        .body_truncated = sink_.truncated};
  }

  Error Failure(CURLcode code, std::string_view prefix) const {
    std::string message(error_buffer_.data());
    while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) {
      message.pop_back();
    }
    if (message.empty()) message = curl_easy_strerror(code);
    const CurlFailureClass kind = ClassifyCurlFailure(code);
    auto detail = std::make_shared<TransferFailure>();
    detail->status = Status();
    detail->end_of_stream = kind.end_of_stream;
    return WithDetail(std::move(detail), kind.code, StrCat(prefix, ": ", message),
                      MakeError(message));
  }

 private:
  const HttpRequest& request_;
  const HttpClientOptions& options_;
  ParsedUrl url_;
  Sink sink_;
  std::array<char, CURL_ERROR_SIZE> error_buffer_{};
  curl_blob ca_blob_{};
  CurlSlist header_list_;
  CurlEasy easy_;  // last: cleaned up before what it points at
};

}  // namespace

HttpClient::HttpClient(HttpClientOptions options) : options_(std::move(options)) {
  (void)CurlGlobalInit();
}

Result<HttpResponse> HttpClient::Do(const Context& ctx, const HttpRequest& request) const {
  if (Error err = ValidateRequest(request)) return err;
  Result<ParsedUrl> url = ParseUrl(request.method, request.url);
  if (!url) return url.error();
  const std::string prefix = StrCat(request.method, " \"", url->redacted, "\"");

  if (Error err = ctx.Err()) return Wrap(err, prefix);
  if (const Error& err = CurlGlobalInit()) return WrapCode(kHttpTransport, err, prefix);
  const SteadyTime now = SteadyClock::now();
  const Deadline deadline = RequestDeadline(options_.timeout, ctx, now);
  if (deadline.at && *deadline.at <= now) return Wrap(DeadlineExceeded(), prefix);

  Transfer transfer(request, options_, std::move(*url));
  if (Error err = transfer.Configure(deadline, now)) return WrapCode(kHttpTransport, err, prefix);

  const CurlTransferOutcome outcome = RunCurlTransfer(ctx, transfer.easy());
  if (outcome.context_ended) return Wrap(ctx.Err(), prefix);
  if (std::optional<HttpResponse> response = transfer.TakeResponse(outcome.code)) {
    return std::move(*response);
  }
  if (outcome.code == CURLE_OPERATION_TIMEDOUT) {
    if (Error err = ctx.Err()) return Wrap(err, prefix);
    // libcurl's timer can fire a moment before the context's own.
    if (deadline.is_context_deadline) return Wrap(DeadlineExceeded(), prefix);
  }
  return transfer.Failure(outcome.code, prefix);
}

}  // namespace vx::net
