// Tests of the development service: a service per case, spoken to with
// the programs' HTTP client and requests built by hand.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/hex.h"
#include "base/text.h"
#include "devservice/envelope.h"
#include "devservice/route_script.h"
#include "devservice/service.h"
#include "devservice/service_model.h"
#include "net/http_client.h"

namespace vx::devservice {

// Gives a test a running service and the means to speak to it over HTTP. SetUp starts a new
// Service for each case, and the helpers reach it through one client. FetchConfig builds on
// PostEnvelope, which seals a plaintext and hands it to PostForm as the "data" field; PostForm
// escapes names and values and sends the request. Opened goes the other way and decrypts an answer
// with the service's own key.
inline std::string FormEscape(std::string_view s) {
  std::string out;
  // Works byte by byte, so a character of several UTF-8 bytes becomes several escapes.
  for (unsigned char c : s) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '_' || c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else {
      out += '%';
      // A space becomes "%20", not "+", and "/" becomes "%2F" in upper case.
      out += ToUpperAscii(HexEncode(std::string(1, static_cast<char>(c))));
    }
  }
  return out;
}

class DevServiceTest : public ::testing::Test {
 protected:
  // A failed assertion here makes GoogleTest skip the test body, so no case runs with a null
  // service_.
  void SetUp() override {
    auto started = Service::Start();
    ASSERT_TRUE(started.ok()) << started.error().text();
    service_ = std::move(*started);
  }

  Service& service() { return *service_; }
  ServiceModel& model() { return service_->model(); }

  // Fields are sent in the order given and repeats are kept. An HTTP error status still comes back
  // as a response; callers check the status themselves.
  Result<net::HttpResponse> PostForm(
      std::string_view path, const std::vector<std::pair<std::string, std::string>>& fields,
      const std::vector<std::pair<std::string, std::string>>& headers = {}) {
    std::string body;
    for (const auto& [k, v] : fields) {
      // Each field adds at least "=", so an empty body means the first field. The pairs {"a","1"}
      // and {"b","x y"} give "a=1&b=x%20y".
      if (!body.empty()) body += '&';
      body += FormEscape(k) + "=" + FormEscape(v);
    }
    net::HttpRequest request{.method = "POST",
                             .url = service_->Url(path),
                             .body = body,
                             .max_body_bytes = 8 * 1024 * 1024};
    request.headers.Add("Content-Type", "application/x-www-form-urlencoded");
    for (const auto& [name, value] : headers) request.headers.Add(name, value);
    return client_.Do(Context(), request);
  }

  // A request enveloped with `key` (the service's own by default).
  Result<net::HttpResponse> PostEnvelope(
      std::string_view path, std::string_view plaintext,
      const std::vector<std::pair<std::string, std::string>>& headers = {}, std::string key = {}) {
    // An empty key selects the service's own, so an empty key cannot itself be tried through this
    // helper.
    Result<std::string> sealed =
        SealEnvelope(key.empty() ? service_->envelope_key() : key, plaintext);
    // A sealing failure is returned before anything is sent.
    if (!sealed) return sealed.error();
    return PostForm(path, {{"data", *sealed}}, headers);
  }

  // The identifier and the role travel as headers, outside the sealed body, so a case can vary
  // them without touching the plaintext.
  Result<net::HttpResponse> FetchConfig(std::string_view id = "0123456789abcdef0123456789abcdef",
                                        std::string_view role = "dataplane") {
    return PostEnvelope(
        kConfigEnginePath, R"({"machineId":"m-1","salt":"s","version":"1.9.12"})",
        {{"X-Engine-Request-ID", std::string(id)}, {"X-Engine-Role", std::string(role)}});
  }

  // The plaintext of an enveloped answer's "data"; nullopt when it has
  // none or it does not open.
  std::optional<std::string> Opened(const net::HttpResponse& response) {
    // Exceptions are turned off: malformed text gives a discarded value, which is no object and so
    // ends as nullopt.
    const nlohmann::json doc = nlohmann::json::parse(response.body, nullptr, false);
    // The order matters: indexing a const document with a missing key is undefined, so contains()
    // has to come first.
    if (!doc.is_object() || !doc.contains("data") || !doc["data"].is_string()) return std::nullopt;
    Result<std::string> plain =
        OpenEnvelope(service_->envelope_key(), doc["data"].get<std::string>());
    if (!plain) return std::nullopt;
    return *plain;
  }

  std::unique_ptr<Service> service_;
  // Bounds the wait, so an answer that never comes fails the case instead of hanging it.
  net::HttpClient client_{{.timeout = std::chrono::seconds(10)}};
};

}  // namespace vx::devservice
