// Opening a link from the page in the default browser.
#include "api/answers.h"
#include "api/browser_url.h"
#include "api/handlers.h"
#include "api/open_external.h"
#include "api/server.h"

namespace vx::api {

void HandleOpen(const Server&, const httplib::Request& req, httplib::Response& res, RequestBody&) {
  if (req.method != "POST") return WriteError(res, 405, kPostOnly);
  const std::string url = req.get_param_value("url");
  // A missing parameter also reads as an empty string, so both cases get this answer.
  if (url.empty()) return WriteJSON(res, 400, {{"ok", false}, {"error", "missing url"}});
  // This check must stay ahead of OpenExternal: the shell also opens files, programs and other
  // schemes.
  if (!IsBrowserUrl(url)) {
    return WriteJSON(res, 400, {{"ok", false}, {"error", "only http/https allowed"}});
  }
  if (Error err = OpenExternal(url)) {
    // A failure of the shell is 502, which keeps it apart from the 400 of a refused link.
    return WriteJSON(res, 502, {{"ok", false}, {"error", err.text()}});
  }
  WriteJSON(res, 200, {{"ok", true}});
}

}  // namespace vx::api
