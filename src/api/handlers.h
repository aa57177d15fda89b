// The handlers behind the route table, each run after the access rules
// passed. Each checks the method first, calls at most one function value
// of the server and answers in one of the two forms of answers.h.
#pragma once

#include <httplib.h>

#include "api/request_body.h"

namespace vx::api {

class Server;

// "/" and every unmatched path: the page to GET "/" exactly, else 404.
void HandleUI(const Server& s, const httplib::Request& req, httplib::Response& res,
              RequestBody& body);
void HandleStatus(const Server& s, const httplib::Request& req, httplib::Response& res,
                  RequestBody& body);
void HandleUp(const Server& s, const httplib::Request& req, httplib::Response& res,
              RequestBody& body);
void HandleDown(const Server& s, const httplib::Request& req, httplib::Response& res,
                RequestBody& body);
void HandleRecoveryReset(const Server& s, const httplib::Request& req, httplib::Response& res,
                         RequestBody& body);
void HandleGatewayChangeIP(const Server& s, const httplib::Request& req, httplib::Response& res,
                           RequestBody& body);
void HandleGatewayDetect(const Server& s, const httplib::Request& req, httplib::Response& res,
                         RequestBody& body);
void HandleOpen(const Server& s, const httplib::Request& req, httplib::Response& res,
                RequestBody& body);
void HandleExit(const Server& s, const httplib::Request& req, httplib::Response& res,
                RequestBody& body);
void HandleUIEvent(const Server& s, const httplib::Request& req, httplib::Response& res,
                   RequestBody& body);

}  // namespace vx::api
