// A local API whose answers a test scripts: the selector's members and
// current one, each member's delay answer (held until released when asked),
// and the switch's status. Every request is noted.
#pragma once

#include <httplib.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "support/loopback_http.h"

namespace vx::failover::testing {

// Serves the selector, the delay tests and the switch over loopback HTTP, with answers that a test
// may change while the server runs. The setters and the handlers meet in state guarded by one
// mutex, so a change holds from the next request on. A successful switch moves the current member,
// which later selector reads and now() then show. Requests are noted as plain strings in the order
// the handlers take the mutex. A held delay answer waits until Release(), which the destructor
// also calls.
class ScriptedLocalApi {
 public:
  struct DelayAnswer {
    int status = 200;
    std::string body = R"({"delay":10})";
    bool held = false;  // answered only once Release() is called
  };

  ScriptedLocalApi() {
    server_.Get(R"(/proxies/([^/]+)/delay)",
                [this](const httplib::Request& req, httplib::Response& res) {
                  // A unique_lock, because the wait below must give the mutex up; otherwise
                  // Release() and the other handlers would block behind a held answer.
                  std::unique_lock lock(mu_);
                  const std::string tag = req.matches[1];
                  requests_.push_back("delay " + tag + " " + req.get_param_value("url") + " " +
                                      req.get_param_value("timeout"));
                  // A member without a script gets 200 and 10 ms. The answer is copied before the
                  // wait, so a later SetDelay does not alter one already held.
                  DelayAnswer a = delays_.count(tag) ? delays_[tag] : DelayAnswer{};
                  if (a.held) released_.wait(lock, [&] { return release_; });
                  res.status = a.status;
                  res.set_content(a.body, "application/json");
                });
    server_.Get("/proxies/proxy", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mu_);
      requests_.push_back("selector");
      res.status = selector_status_;
      nlohmann::json all = all_;
      res.set_content(nlohmann::json{{"type", "Selector"}, {"all", all}, {"now", now_}}.dump(),
                      "application/json");
    });
    server_.Put("/proxies/proxy", [this](const httplib::Request& req, httplib::Response& res) {
      std::lock_guard lock(mu_);
      const std::string name = nlohmann::json::parse(req.body, nullptr, false).value("name", "");
      requests_.push_back("select " + name + " " + req.get_header_value("Content-Type") +
                          (req.has_header("Authorization") ? " authorized" : ""));
      res.status = put_status_;
      // Another status leaves the selector where it was, as if the switch had been refused.
      if (put_status_ == 200 || put_status_ == 204) now_ = name;
    });
    port_ = vx::testing::ServeOnLoopback(server_, thread_);
  }
  ~ScriptedLocalApi() {
    // Comes first, so that no handler is still waiting when the server is stopped.
    Release();
    server_.stop();
  }

  std::string address() const { return "127.0.0.1:" + std::to_string(port_); }

  void SetMembers(std::vector<std::string> all, std::string now = "") {
    std::lock_guard lock(mu_);
    all_ = std::move(all);
    // Without a given current member the first one is taken; an empty list leaves it empty.
    now_ = now.empty() && !all_.empty() ? all_.front() : now;
  }
  void SetSelectorStatus(int status) {
    std::lock_guard lock(mu_);
    selector_status_ = status;
  }
  void SetDelay(const std::string& tag, DelayAnswer a) {
    std::lock_guard lock(mu_);
    delays_[tag] = std::move(a);
  }
  void SetDelayMs(const std::string& tag, int ms) {
    SetDelay(tag, {.body = R"({"delay":)" + std::to_string(ms) + "}"});
  }
  void SetPutStatus(int status) {
    std::lock_guard lock(mu_);
    put_status_ = status;
  }
  void Release() {
    {
      std::lock_guard lock(mu_);
      // Stays set for good: a held answer asked for after this is sent at once.
      release_ = true;
    }
    released_.notify_all();
  }
  std::string now() {
    std::lock_guard lock(mu_);
    return now_;
  }
  std::vector<std::string> requests() {
    std::lock_guard lock(mu_);
    return requests_;
  }

 private:
  httplib::Server server_;
  int port_ = 0;
  // Declared after server_, so it is joined before the server it runs is destroyed.
  std::jthread thread_;
  std::mutex mu_;
  std::condition_variable released_;
  bool release_ = false;
  int selector_status_ = 200;
  std::vector<std::string> all_;
  std::string now_;
  std::map<std::string, DelayAnswer> delays_;
  int put_status_ = 204;
  std::vector<std::string> requests_;
};

}  // namespace vx::failover::testing
