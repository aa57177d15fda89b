// The local control API: an HTTP server on a loopback address that serves
// the control page on "/" and the operation routes behind the access rules
// (access.h) and the per-run token.
//
//   auto server = api::Server::New("", token, up, down, status);
//   server->SetUpModeHandler(...);  // and the other setters, app mode only
//   server->SetPage(kPageBytes);
//   std::jthread serving([&] { Error err = server->Serve(); ... });
//
// The server keeps no connection state: every operation is a function value
// bound before Serve, never changed after it, and called from the tasks of
// several connections at once, so each must be safe to call concurrently.
// A "/up" holds its connection for the whole connect attempt while
// "/status" and "/down" are served on connections of their own.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "api/router.h"
#include "api/ui_event.h"
#include "base/error.h"

namespace httplib {
class Server;
}

namespace vx::api {

inline constexpr const char* kDefaultAddress = "127.0.0.1:9091";

// A request's header must be whole within this, and so must every later
// read of the connection; an idle keep-alive connection closes after it.
inline constexpr std::chrono::seconds kReadTimeout{5};

// What Serve returns once Close ended it.
inline constexpr std::string_view kServerClosedCode = "api_server_closed";

using UpFunc = std::function<Error()>;
using UpModeFunc = std::function<Error(const std::string& mode)>;
using ActionFunc = std::function<Error()>;
using StatusFunc = std::function<nlohmann::ordered_json()>;
using ExitFunc = std::function<void()>;
using UIEventFunc = std::function<Error(const UIEvent&)>;

class Server {
 public:
  // An empty address is kDefaultAddress. The Host the server accepts is the
  // address, the Origin "http://" and the address.
  static std::unique_ptr<Server> New(std::string addr, std::string secret, UpFunc up,
                                     ActionFunc down, StatusFunc status);
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // App mode only, all before Serve.
  void SetUpModeHandler(UpModeFunc up_mode) { up_mode_ = std::move(up_mode); }
  void SetResetRecoveryHandler(ActionFunc reset) { reset_recovery_ = std::move(reset); }
  void SetGatewayHandlers(ActionFunc change_ip, ActionFunc detect) {
    gateway_change_ip_ = std::move(change_ip);
    gateway_detect_ = std::move(detect);
  }
  void SetUIEventHandler(UIEventFunc ui_event) { ui_event_ = std::move(ui_event); }
  void SetExitHandler(ExitFunc exit) { exit_ = std::move(exit); }
  // The control page served on "/", byte for byte; the bytes must outlive
  // the server.
  void SetPage(std::string_view page) { page_ = page; }
  // Tests shorten kReadTimeout (an idle connection then lasts whole seconds,
  // at least one).
  void SetReadTimeout(std::chrono::milliseconds limit) { read_timeout_ = limit; }

  // Binds the address without serving it yet: connections wait until
  // Serve. A caller binds first to learn that the address is free before
  // it publishes anything about this server. An empty token is refused
  // before anything binds. Once only.
  Error Bind();
  // Serves on the bound address (binding it first unless Bind did) until
  // the listener fails (or Close), returning why.
  Error Serve();
  // The same with another router (tests).
  Error Serve(const Router& router);
  // The router of the route table, bound to this server.
  Router Handler() const { return Router(*this); }

  // Ends a Serve in flight, or one yet to start, once the connections it
  // serves have ended. Not needed by the program, whose server lives as
  // long as the process.
  void Close();
  // True once Serve listens; false when it ended first or `limit` passed.
  bool WaitUntilListening(std::chrono::milliseconds limit);

  const std::string& addr() const { return addr_; }
  const std::string& secret() const { return secret_; }
  const std::string& host() const { return host_; }
  const std::string& origin() const { return origin_; }
  const UpFunc& up() const { return up_; }
  const UpModeFunc& up_mode() const { return up_mode_; }
  const ActionFunc& down() const { return down_; }
  const StatusFunc& status() const { return status_; }
  const ExitFunc& exit() const { return exit_; }
  const UIEventFunc& ui_event() const { return ui_event_; }
  const ActionFunc& reset_recovery() const { return reset_recovery_; }
  const ActionFunc& gateway_change_ip() const { return gateway_change_ip_; }
  const ActionFunc& gateway_detect() const { return gateway_detect_; }
  std::string_view page() const { return page_; }

 private:
  Server() = default;

  UpFunc up_;
  UpModeFunc up_mode_;
  ActionFunc down_;
  StatusFunc status_;
  ExitFunc exit_;
  UIEventFunc ui_event_;
  ActionFunc reset_recovery_;
  ActionFunc gateway_change_ip_;
  ActionFunc gateway_detect_;
  std::string addr_;
  std::string secret_;
  std::string host_;
  std::string origin_;
  std::string_view page_;
  std::chrono::milliseconds read_timeout_ = kReadTimeout;

  // Made by Bind, served by Serve.
  std::unique_ptr<httplib::Server> bound_;

  // The listener in use, for Close.
  std::mutex mu_;
  std::condition_variable changed_;
  httplib::Server* http_ = nullptr;  // guarded by mu_
  bool listening_ = false;           // guarded by mu_
  bool closed_ = false;              // guarded by mu_
  bool serve_ended_ = false;         // guarded by mu_
};

}  // namespace vx::api
