/*
 * Builds the state that copies of a Client share and sends form POSTs with it. NewClient stores
 * the base URL's verdict instead of failing; the POST reads that verdict first, then checks the
 * path and the joined URL, and only then sends. After NewClient these methods write nothing but
 * the token, under token_mu, so the other fields are read without a lock.
 */
#include "billing/client.h"

#include <mutex>

#include "base/strcat.h"
#include "billing/base_url.h"
#include "billing/client_state.h"
#include "billing/config_retry.h"

namespace vx::billing {
namespace {

// The accessors return references, so a missing client needs an object to refer to. It is
// allocated once and not freed, which keeps the reference valid even while static objects are
// destroyed at exit.
const ClientOptions& NoOptions() {
  static const ClientOptions* const options = new ClientOptions();
  return *options;
}

const std::string& NoText() {
  static const std::string* const text = new std::string();
  return *text;
}

}  // namespace

// Counts bytes: a body of 200 comes back whole, one of 201 comes back as its first 200 and "...",
// 203 in all.
std::string ShortBody(std::string_view body) {
  constexpr size_t kShown = 200;
  if (body.size() <= kShown) return std::string(body);
  return StrCat(body.substr(0, kShown), "...");
}

Client NewClient(std::string_view base_url, std::string version, ClientOptions options) {
  while (!base_url.empty() && base_url.back() == '/') base_url.remove_suffix(1);
  if (!options.config_retry_wait) options.config_retry_wait = &WaitForConfigRetry;
  if (!options.config_retry_jitter) options.config_retry_jitter = &ConfigRetryJitter;
  if (!options.config_now) options.config_now = [] { return std::chrono::system_clock::now(); };
  auto s = std::make_shared<ClientState>();
  s->base_url = std::string(base_url);
  s->version = std::move(version);
  s->http = net::HttpClient({.timeout = options.timeout, .extra_ca_pem = options.extra_ca_pem});
  s->base_err = ValidateBaseURL(s->base_url);
  // Moved last, because the HTTP client above still reads its timeout and certificates from
  // `options`.
  s->options = std::move(options);
  return Client(std::move(s));
}

const std::string& Client::base_url() const { return s_ ? s_->base_url : NoText(); }
const std::string& Client::version() const { return s_ ? s_->version : NoText(); }
const ClientOptions& Client::options() const { return s_ ? s_->options : NoOptions(); }

// A missing client also yields the empty error, so test the handle itself before taking this as a
// sign that requests can be sent.
const Error& Client::base_error() const {
  static const Error* const none = new Error();
  return s_ ? s_->base_err : *none;
}

// Const because only the shared state changes: each copy of this client sees the new token.
void Client::SetToken(std::string token) const {
  if (!s_) return;
  std::unique_lock lk(s_->token_mu);
  s_->token = std::move(token);
}

// Returns a copy, since a reference would be read after the lock is released.
std::string Client::GetToken() const {
  if (!s_) return {};
  std::shared_lock lk(s_->token_mu);
  return s_->token;
}

PostResult Client::PostFormResponseContextWithHeaders(
    const Context& ctx, std::string_view path, const FormValues& form,
    const std::map<std::string, std::string>& headers) const {
  if (!s_) return {.error = MakeError("billing_nil_client", "billing: nil client")};
  // Tested before the path, so a client with a bad base URL reports that same error for whatever
  // path it is given.
  if (s_->base_err) return {.error = s_->base_err};
  if (Error err = ValidateRequestPath(path)) return {.error = err};
  std::string url = StrCat(s_->base_url, path);
  // Whatever a caller passed, the request goes to the service it was made for.
  if (Error err = CheckSameService(s_->base_url, url)) return {.error = err};
  net::HttpRequest request{.method = "POST",
                           .url = std::move(url),
                           .body = EncodeForm(form),
                           .max_body_bytes = kMaxResponseBytes};
  request.headers.Add("Content-Type", "application/x-www-form-urlencoded");
  for (const auto& [name, value] : headers)
    request.headers.Set(net::CanonicalHeaderName(name), value);
  Result<net::HttpResponse> response = s_->http.Do(ctx, request);
  if (!response) {
    // A TransferFailure in the error carries the status of an answer that broke off; for other
    // errors the status is 0.
    const net::TransferFailure* failure = As<net::TransferFailure>(response.error());
    return {.status = failure ? failure->status : 0, .error = response.error()};
  }
  return {.body = std::move(response->body),
          .status = response->status,
          .headers = std::move(response->headers)};
}

}  // namespace vx::billing
