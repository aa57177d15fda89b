/*
 * Posts to the engine's "/down" with the control token and accepts the answer only if its fields
 * show everything is off. ReadControlToken supplies the token, GracefulDown sends the request, and
 * DecodeDownResponse reads the JSON through Take, which checks each field's type.
 */
#include "vx-setup/graceful_down.h"

#include <nlohmann/json.hpp>

#include "base/fs.h"
#include "base/product.h"
#include "base/strcat.h"
#include "base/winpath.h"
#include "vx-setup/places.h"

namespace vx::setup {
namespace {

using nlohmann::json;

constexpr std::uint64_t kMaxTokenFileBytes = 4096;
constexpr std::size_t kTokenLength = 64;

// The field of `object` named `key`, when present; a present value of
// another kind is an error.
template <class T>
bool Take(const json& object, const char* key, T* out, std::string* error) {
  // A JSON null counts as absent: *out keeps its earlier value and the call succeeds.
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return true;
  bool fits = false;
  if constexpr (std::is_same_v<T, bool>) {
    fits = it->is_boolean();
  } else if constexpr (std::is_same_v<T, std::string>) {
    fits = it->is_string();
  } else {
    // The remaining case is T = json, used for nested objects; arrays and plain values are
    // refused.
    fits = it->is_object();
  }
  if (!fits) {
    *error = StrCat("field ", key, " has the wrong type");
    return false;
  }
  if constexpr (!std::is_same_v<T, json>) {
    *out = it->get<T>();
  } else {
    *out = *it;
  }
  return true;
}

std::string TrimSlash(std::string_view base) {
  while (base.ends_with('/')) base.remove_suffix(1);
  return std::string(base);
}

bool IsToken(std::string_view text) {
  if (text.size() != kTokenLength) return false;
  for (char c : text) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

}  // namespace

Result<DownResponse> DecodeDownResponse(std::string_view body) {
  // With exceptions turned off, a syntax error comes back as a discarded value, which must be
  // tested before the document is used.
  json doc = json::parse(body, nullptr, false);
  if (doc.is_discarded()) return MakeError("invalid JSON");
  if (!doc.is_object()) return MakeError("the answer is not a JSON object");
  DownResponse out;
  std::string error;
  // Both start as empty objects, so when "status" or "engine" is absent the lookups inside it find
  // nothing instead of failing on a non-object.
  json status = json::object();
  json engine = json::object();
  // The order matters: "status" must be taken before its fields, and "engine" before its state.
  // The first failure stops the chain with its text in error.
  if (!Take(doc, "ok", &out.ok, &error) || !Take(doc, "status", &status, &error) ||
      !Take(status, "state", &out.state, &error) ||
      !Take(status, "hotspot_on", &out.hotspot_on, &error) ||
      !Take(status, "ics_bound", &out.ics_bound, &error) ||
      !Take(status, "engine", &engine, &error) ||
      !Take(engine, "state", &out.engine_state, &error)) {
    return MakeError(error);
  }
  return out;
}

Error GracefulDown(const Context& ctx, std::string_view base, std::string_view token,
                   const net::HttpClient& client) {
  if (token.empty()) return MakeError("control token unavailable");
  const std::string origin = TrimSlash(base);
  net::HttpRequest request{.method = "POST", .url = origin + "/down"};
  request.headers.Add("X-VX-Control-Token", std::string(token));
  request.headers.Add("Origin", origin);
  request.max_body_bytes = kMaxDownBodyBytes;
  auto response = client.Do(ctx, request);
  if (!response.ok()) return response.error();
  if (response->status != 200) return MakeError(StrCat("down HTTP ", response->status));
  // A body cut at the cap does not decode.
  auto down = response->body_truncated ? Result<DownResponse>(MakeError("answer too large"))
                                       : DecodeDownResponse(response->body);
  if (!down.ok()) return Wrap(down.error(), "decode down response");
  // An absent ok, state or engine state fails here, because its default of false or "" is not the
  // wanted value.
  if (!down->ok || down->state != "off" || down->hotspot_on || down->ics_bound ||
      down->engine_state != "disconnected") {
    return MakeError("down response did not prove full cleanup");
  }
  return {};
}

std::string ReadControlToken() {
  std::string path = winpath::Join(Environment("ProgramData"), kDataFolderName, "control-token");
  auto bytes = fs::ReadRegularFile(path, kMaxTokenFileBytes);
  // Nothing is trimmed: a token followed by a line feed is 65 bytes long and is refused.
  if (!bytes.ok() || !IsToken(*bytes)) return {};
  return *bytes;
}

}  // namespace vx::setup
