/*
 * Runs the HTTP listener of the control API and coordinates its start and end between threads. New
 * stores the callbacks and derives the expected Host and Origin from the address; Bind takes the
 * port, and Serve mounts the router and blocks in the accept loop. Serve publishes the running
 * listener and its progress under mu_, where Close and WaitUntilListening, called from other
 * threads, read them and wait on changed_.
 */
#include "api/server.h"

#include <httplib.h>
#include <sys/socket.h>

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <thread>

#include "api/connection_tasks.h"
#include "base/result.h"
#include "base/strcat.h"

namespace vx::api {
namespace {

// Requests one keep-alive connection carries before the server closes it.
constexpr size_t kKeepAliveRequests = 1000;
// How long Close waits for a bound listener to start accepting: a stop
// before that would be lost.
constexpr auto kStartLimit = std::chrono::seconds(5);

struct ListenAddress {
  std::string host;
  int port = -1;
};

// "host:port", "[v6]:port" or ":port" (every address).
Result<ListenAddress> ParseListenAddress(std::string_view addr) {
  // The last colon separates the port, so "[::1]:9091" splits into "[::1]" and "9091", and the
  // brackets then come off to give "::1".
  const size_t colon = addr.rfind(':');
  if (colon == std::string_view::npos) {
    return MakeError(StrCat("listen tcp ", addr, ": address ", addr, ": missing port in address"));
  }
  ListenAddress out{.host = std::string(addr.substr(0, colon))};
  if (out.host.size() >= 2 && out.host.front() == '[' && out.host.back() == ']') {
    out.host = out.host.substr(1, out.host.size() - 2);
  }
  if (out.host.empty()) out.host = "0.0.0.0";
  std::string_view port = addr.substr(colon + 1);
  auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), out.port);
  // from_chars stops at the first character that is no digit, so "80x" is caught by the end check.
  // "-1" and "70000" parse and fail the range check.
  if (port.empty() || ec != std::errc() || end != port.data() + port.size() || out.port < 0 ||
      out.port > 65535) {
    return MakeError(StrCat("listen tcp ", addr, ": address ", addr, ": invalid port"));
  }
  return out;
}

}  // namespace

std::unique_ptr<Server> Server::New(std::string addr, std::string secret, UpFunc up,
                                    ActionFunc down, StatusFunc status) {
  std::unique_ptr<Server> s(new Server());
  if (addr.empty()) addr = kDefaultAddress;
  s->up_ = std::move(up);
  s->down_ = std::move(down);
  s->status_ = std::move(status);
  s->host_ = addr;
  s->origin_ = "http://" + addr;
  s->addr_ = std::move(addr);
  s->secret_ = std::move(secret);
  return s;
}

Server::~Server() { Close(); }

Error Server::Bind() {
  if (secret_.empty()) return MakeError("control API secret is required");
  if (bound_ != nullptr) return MakeError("control API server already bound");
  auto address = ParseListenAddress(addr_);
  if (!address.ok()) return address.error();

  auto http = std::make_unique<httplib::Server>();
  http->new_task_queue = [] { return new ConnectionTasks(); };
  http->set_tcp_nodelay(true);
  // The library's default also shares the port with another listener
  // (SO_REUSEPORT); a second engine must find it taken, as on Windows.
  http->set_socket_options([](socket_t sock) {
    int yes = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  });
  http->set_read_timeout(read_timeout_);
  // This timeout takes whole seconds, so the read limit is rounded up: 1500 ms gives 2, and 0 is
  // raised to 1.
  http->set_keep_alive_timeout(
      std::max<time_t>(1, std::chrono::ceil<std::chrono::seconds>(read_timeout_).count()));
  http->set_keep_alive_max_count(kKeepAliveRequests);
  {
    std::lock_guard lock(mu_);
    if (closed_) return MakeError(kServerClosedCode, "control API server closed");
  }
  if (!http->bind_to_port(address->host, address->port)) {
    return MakeError(
        StrCat("listen tcp ", addr_, ": bind: the address is in use or not available here"));
  }
  // Stored only after the port is taken, so a failed Bind leaves bound_ null and can be tried
  // again, by Serve too.
  bound_ = std::move(http);
  return {};
}

// The temporary router lives until the inner Serve returns, which covers the whole accept loop
// whose handlers point to it.
Error Server::Serve() { return Serve(Handler()); }

Error Server::Serve(const Router& router) {
  auto ended = [this](Error err) {
    std::lock_guard lock(mu_);
    // Clearing http_ keeps Close from stopping a listener that is done, and the flag wakes a
    // waiter that would otherwise sleep out its limit.
    http_ = nullptr;
    serve_ended_ = true;
    changed_.notify_all();
    return err;
  };
  if (bound_ == nullptr) {
    if (Error err = Bind()) return ended(err);
  }
  httplib::Server& http = *bound_;
  router.Mount(http);

  std::printf("[api] 本地控制 API + UI 监听 http://%s\n", addr_.c_str());
  std::fflush(stdout);
  {
    std::lock_guard lock(mu_);
    if (closed_) return ended(MakeError(kServerClosedCode, "control API server closed"));
    // Bound is listening: connections queue until the accept loop runs.
    http_ = &http;
    listening_ = true;
    changed_.notify_all();
  }
  http.listen_after_bind();
  std::lock_guard lock(mu_);
  // The loop returns both after a stop and after a failure of its own; closed_ tells which.
  const bool closed = closed_;
  http_ = nullptr;
  serve_ended_ = true;
  changed_.notify_all();
  if (closed) return MakeError(kServerClosedCode, "control API server closed");
  return MakeError(StrCat("accept tcp ", addr_, ": the listener failed"));
}

void Server::Close() {
  std::unique_lock lock(mu_);
  closed_ = true;
  if (http_ != nullptr) {
    const auto until = std::chrono::steady_clock::now() + kStartLimit;
    while (!http_->is_running() && std::chrono::steady_clock::now() < until) {
      // The lock is released while sleeping so that Serve can take mu_ and report its end. http_
      // may therefore be null after relocking and is tested again.
      lock.unlock();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
      lock.lock();
      if (http_ == nullptr) break;
    }
    if (http_ != nullptr) http_->stop();
  }
  // Only a Serve that started needs waiting for.
  if (listening_) changed_.wait(lock, [&] { return serve_ended_; });
}

bool Server::WaitUntilListening(std::chrono::milliseconds limit) {
  std::unique_lock lock(mu_);
  changed_.wait_for(lock, limit, [&] { return listening_ || serve_ended_; });
  // A Serve that listened and has ended since also gives false.
  return listening_ && !serve_ended_;
}

}  // namespace vx::api
