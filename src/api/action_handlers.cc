// The recovery reset and the gateway actions: an empty body, then one
// function value that serve mode does not have.
#include "api/answers.h"
#include "api/handlers.h"
#include "api/safe_status.h"
#include "api/server.h"

namespace vx::api {
namespace {

enum class FailureStatus { kSafe, kFull };

void HandleAction(const Server& s, const httplib::Request& req, httplib::Response& res,
                  RequestBody& body, const ActionFunc& action, FailureStatus failure) {
  if (req.method != "POST") return WriteError(res, 405, kPostOnly);
  if (body.present()) {
    RequestBody::Read read = body.ReadLimited(1);
    if (!read.bytes.empty() || read.over_limit || read.failed) {
      return WriteError(res, 400, "empty body required");
    }
  }
  if (!action) return WriteJSON(res, 503, {{"ok", false}});
  if (action()) {
    nlohmann::ordered_json status = s.status()();
    if (failure == FailureStatus::kSafe) status = SafeUpFailureStatus(status);
    return WriteJSON(res, 502, {{"ok", false}, {"status", std::move(status)}});
  }
  WriteJSON(res, 200, {{"ok", true}, {"status", s.status()()}});
}

}  // namespace

void HandleRecoveryReset(const Server& s, const httplib::Request& req, httplib::Response& res,
                         RequestBody& body) {
  HandleAction(s, req, res, body, s.reset_recovery(), FailureStatus::kSafe);
}

// The page shows the gateway setup and detection state of a failed action:
// they come from the whole record.
void HandleGatewayChangeIP(const Server& s, const httplib::Request& req, httplib::Response& res,
                           RequestBody& body) {
  HandleAction(s, req, res, body, s.gateway_change_ip(), FailureStatus::kFull);
}

void HandleGatewayDetect(const Server& s, const httplib::Request& req, httplib::Response& res,
                         RequestBody& body) {
  HandleAction(s, req, res, body, s.gateway_detect(), FailureStatus::kFull);
}

}  // namespace vx::api
