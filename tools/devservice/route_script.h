// Per-request alterations of the answers of the service's own routes
// (service_model.h): what a test needs a real service, or something in
// front of it, to get wrong.
//
//   svc.Script(kConfigEnginePath, {.status = 503, .retry_after = "1"});
//   svc.Script(kConfigEnginePath, {.echo = EchoHeaders::kNone});
//   svc.Script(kConfigEnginePath, {.set = R"({"schema_version":2})"});
//   svc.Script(kConfigEnginePath, {.remove = {"telemetry_token"}});
//   svc.Script(kTrafficSyncPath, {.body = BodyForm::kBadPadding});
//   svc.Script(kTrafficUreportPath, {.set = R"({"status":"OK"})"});
//   svc.Script(kConfigEnginePath, {.end = ConnectionEnd::kReset});
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "devservice/service.h"
#include "devservice/service_model.h"

namespace vx::devservice {

// Which of the request's two identity headers the configuration answer
// echoes.
enum class EchoHeaders { kBoth, kNone, kRequestIdOnly, kRoleOnly };

enum class BodyForm {
  kRoute,       // the route's own body
  kBadPadding,  // an envelope whose padding does not check (enveloped routes)
  kOversized,   // the route's body led by a member that makes it pass 4 MiB
  kRaw,         // `raw_body`, as it stands
};

// Beyond this size a client stops reading an answer.
inline constexpr size_t kClientBodyCap = 4 * 1024 * 1024;

struct RouteScript {
  // The answer's status; the body stays the route's own. The ledger and
  // the quota change only for an answer whose status is 200.
  std::optional<int> status;
  std::optional<std::string> retry_after;
  EchoHeaders echo = EchoHeaders::kBoth;
  // Echoed instead of what the request sent.
  std::optional<std::string> echo_request_id;
  std::optional<std::string> echo_role;
  // A JSON object whose members are set over the answer's own (the
  // envelope's plaintext for enveloped routes); null is set as null.
  std::string set;
  // Members taken out of the answer.
  std::vector<std::string> remove;
  // Replaces the answer's JSON (or the plaintext) whole, as written.
  std::optional<std::string> payload;
  BodyForm body = BodyForm::kRoute;
  std::string raw_body;
  // A 302 (or `status`) to this location instead of an answer.
  std::optional<std::string> redirect_to;
  std::chrono::milliseconds delay{0};
  ConnectionEnd end = ConnectionEnd::kAnswer;
};

// The route's answer to each request, altered by `script`.
Responder ScriptedRoute(std::shared_ptr<ServiceModel> model, std::string path, RouteScript script);

// Sets the default answers of the model's three routes on `service`.
void HostModelRoutes(Service& service, const std::shared_ptr<ServiceModel>& model);

}  // namespace vx::devservice
