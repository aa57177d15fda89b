// The page, the status record and the exit request.
#include "api/answers.h"
#include "api/handlers.h"
#include "api/server.h"

namespace vx::api {

void HandleUI(const Server& s, const httplib::Request& req, httplib::Response& res, RequestBody&) {
  if (req.path != "/" || req.method != "GET") return WriteError(res, 404, kNotFound);
  res.status = 200;
  res.set_content(s.page().data(), s.page().size(), "text/html; charset=utf-8");
}

void HandleStatus(const Server& s, const httplib::Request& req, httplib::Response& res,
                  RequestBody&) {
  if (req.method != "GET") return WriteError(res, 405, kGetOnly);
  WriteJSON(res, 200, s.status()());
}

void HandleExit(const Server& s, const httplib::Request& req, httplib::Response& res,
                RequestBody&) {
  if (req.method != "POST") return WriteError(res, 405, kPostOnly);
  s.exit()();
  WriteJSON(res, 200, {{"ok", true}});
}

}  // namespace vx::api
