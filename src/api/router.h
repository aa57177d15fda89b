// The route table: exact paths, every unmatched path falling to "/", each
// with its access rule; the method is the handler's to check, so a caller
// without the token is refused whatever method it uses. The whole of a
// request is decided here, in order: route, access, then the handler.
#pragma once

#include <httplib.h>

#include <string_view>
#include <vector>

#include "api/access.h"
#include "api/request_body.h"

namespace vx::api {

class Server;

using RouteHandler = void (*)(const Server&, const httplib::Request&, httplib::Response&,
                              RequestBody&);

struct Route {
  std::string_view path;
  Access access;
  RouteHandler handle;
};

class Router {
 public:
  // "/exit" is in the table only when the server has an exit handler.
  explicit Router(const Server& server);

  // Decides every request before the library reads its body: one that
  // carries a body the library can read goes on to the route's content
  // reader, so its handler reads it through its own limit and what it
  // leaves is dropped. The router must outlive `http`.
  void Mount(httplib::Server& http) const;

  // One request: `reader` gives its body, null where there is none to read.
  void Dispatch(const httplib::Request& req, httplib::Response& res,
                const httplib::ContentReader* reader) const;

  const std::vector<Route>& routes() const { return routes_; }

 private:
  const Route& Find(std::string_view path) const;

  const Server* server_;
  AccessExpectation expected_;
  std::vector<Route> routes_;  // "/" first
};

}  // namespace vx::api
