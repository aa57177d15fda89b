/*
 * Fills in a response's status and body for the handlers; returning void lets them end on a single
 * line such as return WriteError(...).
 */
#include "api/answers.h"

#include <string>

#include "base/json.h"

namespace vx::api {

void WriteJSON(httplib::Response& res, int status, const nlohmann::ordered_json& value) {
  res.status = status;
  res.set_content(DumpJson(value, {.escape_html = true}) + "\n", "application/json");
}

void WriteError(httplib::Response& res, int status, std::string_view message) {
  res.status = status;
  res.set_content(std::string(message) + "\n", "text/plain; charset=utf-8");
}

}  // namespace vx::api
