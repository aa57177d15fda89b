#include "api/router.h"

#include "api/answers.h"
#include "api/handlers.h"
#include "api/server.h"

namespace vx::api {
namespace {

const std::string* HeaderOrNull(const httplib::Request& req, const char* name) {
  auto it = req.headers.find(name);
  return it == req.headers.end() ? nullptr : &it->second;
}

}  // namespace

Router::Router(const Server& server)
    : server_(&server),
      expected_{.host = server.host(), .origin = server.origin(), .secret = server.secret()} {
  routes_ = {
      {"/", Access::kLocal, &HandleUI},
      {"/status", Access::kToken, &HandleStatus},
      {"/up", Access::kToken, &HandleUp},
      {"/down", Access::kToken, &HandleDown},
      {"/recovery/reset", Access::kToken, &HandleRecoveryReset},
      {"/gateway/change-ip", Access::kToken, &HandleGatewayChangeIP},
      {"/gateway/detect", Access::kToken, &HandleGatewayDetect},
      {"/open", Access::kToken, &HandleOpen},
      {"/ui-event", Access::kStrictToken, &HandleUIEvent},
  };
  if (server.exit()) routes_.push_back({"/exit", Access::kToken, &HandleExit});
}

const Route& Router::Find(std::string_view path) const {
  for (const Route& r : routes_) {
    if (r.path == path) return r;
  }
  return routes_.front();
}

void Router::Dispatch(const httplib::Request& req, httplib::Response& res,
                      const httplib::ContentReader* reader) const {
  const Route& route = Find(req.path);
  const AccessRequest who{.peer = req.remote_addr,
                          .host = HeaderOrNull(req, "Host"),
                          .origin = HeaderOrNull(req, "Origin"),
                          .token = HeaderOrNull(req, "X-VX-Control-Token")};
  RequestBody body(req, reader);
  if (AccessAllowed(route.access, who, expected_)) {
    route.handle(*server_, req, res, body);
  } else {
    WriteError(res, 403, kForbidden);
  }
  // A failed read sets the library's own status over the answer: the
  // answer is already decided.
  const int status = res.status;
  body.Drain();
  res.status = status;
}

void Router::Mount(httplib::Server& http) const {
  // A request with a body goes through the library, which reads the body
  // (or skips one over its limit) whatever the method: left in the stream,
  // it would be taken for the next request.
  http.set_pre_routing_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (CarriesBody(req)) return httplib::Server::HandlerResponse::Unhandled;
    Dispatch(req, res, nullptr);
    return httplib::Server::HandlerResponse::Handled;
  });
  // Literal patterns: the library matches them as regular expressions.
  for (const Route& r : routes_) {
    const std::string pattern(r.path);
    auto with_body = [this](const httplib::Request& req, httplib::Response& res,
                            const httplib::ContentReader& reader) { Dispatch(req, res, &reader); };
    http.Post(pattern, with_body);
    http.Put(pattern, with_body);
    http.Patch(pattern, with_body);
    http.Delete(pattern, with_body);
    // The library has read the body of these into the request already.
    auto read_already = [this](const httplib::Request& req, httplib::Response& res) {
      Dispatch(req, res, nullptr);
    };
    http.Get(pattern, read_already);
    http.Options(pattern, read_already);
  }
  // A body sent to a path no route names is read (or skipped) by the
  // library itself, which then finds no handler: its bare 404 or 413 gets
  // the answer the same request without a body gets.
  http.set_payload_max_length(kMaxDrainedBody);
  http.set_error_handler(httplib::Server::HandlerWithResponse(
      [this](const httplib::Request& req, httplib::Response& res) {
        const bool bare = res.body.empty() && (res.status == 404 || res.status == 413);
        if (!bare) return httplib::Server::HandlerResponse::Unhandled;
        Dispatch(req, res, nullptr);
        return httplib::Server::HandlerResponse::Handled;
      }));
}

}  // namespace vx::api
