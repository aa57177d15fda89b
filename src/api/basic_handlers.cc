// The page, the status record and the exit request.
#include "api/answers.h"
#include "api/handlers.h"
#include "api/server.h"

namespace vx::api {

void HandleUI(const Server& s, const httplib::Request& req, httplib::Response& res, RequestBody&) {
  if (req.path != "/" || req.method != "GET") return WriteError(res, 404, kNotFound);
  res.status = 200;
  // The library compresses a body on every request that offers an
  // encoding (brotli took 200-370 ms a load here, most of the page's
  // budget); an answer written from a provider of known length is sent as
  // it is, and the constant page needs no compression on loopback.
  const std::string_view page = s.page();
  if (page.empty()) return res.set_content("", "text/html; charset=utf-8");
  res.set_content_provider(page.size(), "text/html; charset=utf-8",
                           [page](size_t offset, size_t length, httplib::DataSink& sink) {
                             return sink.write(page.data() + offset, length);
                           });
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
