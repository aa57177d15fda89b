/*
 * Turns a RouteScript into the answer for one request to a model route. Build asks the
 * ServiceModel for the route's members, edits them, seals the result when the route is enveloped,
 * and only then applies the body form, headers, redirect, delay and connection end. The members
 * travel as an ordered list of keys with values already in JSON, so edits keep the route's order.
 * ScriptedRoute wraps all this as a Responder for the service's queues and defaults.
 */
#include "devservice/route_script.h"

#include <nlohmann/json.hpp>

#include "base/json.h"
#include "base/strcat.h"
#include "base/text.h"
#include "devservice/envelope.h"

namespace vx::devservice {
namespace {

using Members = std::vector<std::pair<std::string, std::string>>;

// A known key keeps its place and a new one goes to the end. `value` must be JSON text already,
// since Render copies it unquoted and unescaped.
void SetMember(Members& members, const std::string& key, std::string value) {
  for (auto& [k, v] : members) {
    if (k == key) {
      v = std::move(value);
      return;
    }
  }
  members.emplace_back(key, std::move(value));
}

std::string Render(const Members& members) {
  std::string out = "{";
  for (const auto& [k, v] : members) {
    if (out.size() > 1) out += ',';
    out += StrCat(DumpJson(nlohmann::ordered_json(k)), ":", v);
  }
  return out + "}";
}

// The answer's JSON with the script's members set and removed.
std::string Plaintext(Members members, const RouteScript& script) {
  // The payload wins over `set` and `remove`, and need not be JSON.
  if (script.payload) return *script.payload;
  if (!script.set.empty()) {
    // A malformed script is the test's own fault: it shows as a body.
    Result<nlohmann::ordered_json> set = ParseOrderedJson(script.set);
    if (!set || !set->is_object()) return StrCat("bad script: ", script.set);
    for (const auto& [k, v] : set->items()) SetMember(members, k, DumpJson(v));
  }
  // Removal follows setting, so a key named in both ends up absent.
  for (const std::string& key : script.remove) {
    std::erase_if(members, [&](const auto& m) { return m.first == key; });
  }
  return Render(members);
}

// The telemetry token a configuration answer hands out, if any.
std::optional<std::string> TokenOf(std::string_view plaintext) {
  // With exceptions off, text that does not parse gives a discarded value, which is no object: a
  // malformed payload yields no token.
  const nlohmann::json doc = nlohmann::json::parse(plaintext, nullptr, false);
  if (!doc.is_object()) return std::nullopt;
  auto it = doc.find("telemetry_token");
  if (it == doc.end() || !it->is_string() || it->get<std::string>().empty()) return std::nullopt;
  return it->get<std::string>();
}

// Filters the route's headers first, then puts in the script's own values. A value for a header
// that `echo` suppresses is ignored: kRoleOnly with echo_request_id set still sends no request ID.
void Echo(const RouteScript& script, std::vector<std::pair<std::string, std::string>>& headers) {
  std::vector<std::pair<std::string, std::string>> out;
  for (auto& [name, value] : headers) {
    const bool is_id = EqualFoldAscii(name, "X-Engine-Request-ID");
    const bool is_role = EqualFoldAscii(name, "X-Engine-Role");
    if (script.echo == EchoHeaders::kNone && (is_id || is_role)) continue;
    if (script.echo == EchoHeaders::kRoleOnly && is_id) continue;
    if (script.echo == EchoHeaders::kRequestIdOnly && is_role) continue;
    out.emplace_back(name, value);
  }
  auto replace = [&](const char* name, const std::optional<std::string>& value, bool wanted) {
    if (!value || !wanted) return;
    std::erase_if(out, [&](const auto& h) { return EqualFoldAscii(h.first, name); });
    out.emplace_back(name, *value);
  };
  replace("X-Engine-Request-ID", script.echo_request_id,
          script.echo == EchoHeaders::kBoth || script.echo == EchoHeaders::kRequestIdOnly);
  replace("X-Engine-Role", script.echo_role,
          script.echo == EchoHeaders::kBoth || script.echo == EchoHeaders::kRoleOnly);
  headers = std::move(out);
}

// The pad alone is kClientBodyCap bytes, so the result always exceeds the cap. An object stays an
// object: `{"a":1}` becomes `{"pad":"x...","a":1}`, and `{}` becomes `{"pad":"x..."}` without a
// comma.
std::string Oversized(const std::string& body) {
  const std::string pad(kClientBodyCap, 'x');
  if (body.starts_with("{")) {
    const bool empty = body.size() >= 2 && body[1] == '}';
    return StrCat("{\"pad\":\"", pad, "\"", empty ? "" : ",", body.substr(1));
  }
  return body + pad;
}

ScriptedAnswer Build(ServiceModel& model, const std::string& path, const RouteScript& script,
                     const RecordedRequest& request) {
  // A redirect leaves the model's state alone even when its status is 200.
  const bool apply = !script.redirect_to && script.status.value_or(200) == 200;
  RouteAnswer route = model.Answer(path, request, apply);
  const std::string plaintext = Plaintext(std::move(route.members), script);
  // Read from the edited plaintext, so the model notes the token the client will really see, not
  // one the script replaced or removed.
  if (path == kConfigEnginePath && route.enveloped) {
    if (std::optional<std::string> token = TokenOf(plaintext)) model.NoteIssuedToken(*token);
  }

  ScriptedAnswer answer = ScriptedAnswer::Json(script.status.value_or(route.status), plaintext);
  // Sealing comes after the edits, which therefore lie inside the envelope. On a route without
  // one, kBadPadding changes nothing.
  if (route.enveloped) {
    Result<std::string> sealed = script.body == BodyForm::kBadPadding
                                     ? SealEnvelopeWithBadPadding(model.envelope_key(), plaintext)
                                     : SealEnvelope(model.envelope_key(), plaintext);
    if (!sealed) return ScriptedAnswer::Json(500, R"({"ok":false,"error":"seal failed"})");
    answer.body = Render({{"data", DumpJson(nlohmann::ordered_json(*sealed))}});
  }
  // Applied after sealing, so on an enveloped route the pad sits beside "data", outside the
  // ciphertext.
  if (script.body == BodyForm::kOversized) answer.body = Oversized(answer.body);
  if (script.body == BodyForm::kRaw) answer.body = script.raw_body;

  answer.headers = std::move(route.headers);
  Echo(script, answer.headers);
  if (script.retry_after) answer.headers.emplace_back("Retry-After", *script.retry_after);
  if (script.redirect_to) {
    answer.status = script.status.value_or(302);
    answer.headers.emplace_back("Location", *script.redirect_to);
  }
  answer.delay = script.delay;
  answer.end = script.end;
  return answer;
}

}  // namespace

// The responder shares ownership of the model and keeps its own script, so it can outlive the
// caller's copies and serve many requests.
Responder ScriptedRoute(std::shared_ptr<ServiceModel> model, std::string path, RouteScript script) {
  return [model = std::move(model), path = std::move(path), script = std::move(script)](
             const RecordedRequest& request) { return Build(*model, path, script, request); };
}

void HostModelRoutes(Service& service, const std::shared_ptr<ServiceModel>& model) {
  for (const char* path : {kConfigEnginePath, kTrafficSyncPath, kTrafficUreportPath}) {
    service.SetDefault(path, ScriptedRoute(model, path, {}));
  }
}

}  // namespace vx::devservice
