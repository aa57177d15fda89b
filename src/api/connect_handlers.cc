// Connect and disconnect.
#include "api/answers.h"
#include "api/handlers.h"
#include "api/safe_status.h"
#include "api/server.h"
#include "api/up_request.h"

namespace vx::api {

// The connect call runs inside the request, so the answer waits until the attempt has ended.
void HandleUp(const Server& s, const httplib::Request& req, httplib::Response& res,
              RequestBody& body) {
  if (req.method != "POST") return WriteError(res, 405, kPostOnly);
  UpModeRequest request = DecodeUpModeRequest(req, body);
  // A refused body ends here, before any connect call is made.
  if (request.error) return WriteError(res, request.error->status, request.error->message);
  // Serve mode has no modes: the body is checked all the same.
  Error err = s.up_mode() ? s.up_mode()(request.mode) : s.up()();
  if (err) {
    // The page gets the status record passed through SafeUpFailureStatus; the text of err is not
    // sent.
    return WriteJSON(res, 502, {{"ok", false}, {"status", SafeUpFailureStatus(s.status()())}});
  }
  WriteJSON(res, 200, {{"ok", true}, {"status", s.status()()}});
}

void HandleDown(const Server& s, const httplib::Request& req, httplib::Response& res,
                RequestBody&) {
  if (req.method != "POST") return WriteError(res, 405, kPostOnly);
  if (Error err = s.down()()) {
    return WriteJSON(res, 500, {{"ok", false}, {"error", err.text()}});
  }
  // The status is read after the call, so the answer does not carry a record taken before the
  // disconnect.
  WriteJSON(res, 200, {{"ok", true}, {"status", s.status()()}});
}

}  // namespace vx::api
