// A control API server on a loopback port of its own, served on a thread
// for the length of a test, with function values that record their calls
// and answer as the test scripts them.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "api/raw_http.h"
#include "api/server.h"

namespace vx::api::testing {

inline const std::string kToken(64, 'a');
inline constexpr std::string_view kPage = "<!DOCTYPE html>\r\n<title>page</title>\r\n";

// What the bound function values do, and what they were asked.
struct Script {
  std::mutex mu;
  std::vector<std::string> calls;  // "up", "up:<mode>", "down", ...
  Error up_error;
  Error down_error;
  Error action_error;  // reset and gateway actions
  Error ui_event_error;
  std::vector<UIEvent> ui_events;
  // Where UI events go instead, when set (a real reporter).
  std::function<Error(const UIEvent&)> ui_event_receiver;
  nlohmann::ordered_json status = {{"state", "off"}};
  // Runs inside each call, after it was recorded (a test holds a call here).
  std::function<void(const std::string& call)> during;

  void Record(std::string call) {
    std::function<void(const std::string&)> hook;
    {
      std::lock_guard lock(mu);
      calls.push_back(call);
      hook = during;
    }
    if (hook) hook(call);
  }
  void SetDuring(std::function<void(const std::string&)> hook) {
    std::lock_guard lock(mu);
    during = std::move(hook);
  }
  // Changes what the calls answer, under the lock they read it with.
  template <class Change>
  void Set(Change change) {
    std::lock_guard lock(mu);
    change(*this);
  }
  void SetStatus(nlohmann::ordered_json s) {
    std::lock_guard lock(mu);
    status = std::move(s);
  }
  std::vector<std::string> Calls() {
    std::lock_guard lock(mu);
    return calls;
  }
};

enum class Mode { kApp, kServe };

// Binds `script` the way the program binds the controller (app mode: every
// setter) or the engine driver (serve mode: up, down and status only).
void Bind(Server& server, const std::shared_ptr<Script>& script, Mode mode);

class RunningServer {
 public:
  // Listens on `ip` (an IPv4 or IPv6 literal) and a free port, serving
  // `page` on "/"; fails the test (nothing returned) when it cannot. An
  // idle keep-alive connection lasts `read_timeout`, rounded up to seconds.
  static std::unique_ptr<RunningServer> Start(
      const std::string& ip, Mode mode = Mode::kApp, std::string_view page = kPage,
      std::chrono::milliseconds read_timeout = kReadTimeout);
  ~RunningServer();

  Server& server() { return *server_; }
  Script& script() { return *script_; }
  const std::string& ip() const { return ip_; }
  int port() const { return port_; }
  // The Host (and address) the server expects: "127.0.0.1:<port>".
  const std::string& address() const { return server_->addr(); }
  const std::string& origin() const { return server_->origin(); }

  // A request from `source` with the right Host (unless the request names
  // one) and, with `token`, the right token.
  std::optional<RawAnswer> Fetch(RawRequest request, bool token = true,
                                 const std::string& source = "");

 private:
  RunningServer() = default;
  std::string ip_;
  int port_ = 0;
  std::shared_ptr<Script> script_;
  std::unique_ptr<Server> server_;
  std::thread serving_;
  Error served_;
};

}  // namespace vx::api::testing
