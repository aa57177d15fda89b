// A cpp-httplib test server on 127.0.0.1: Nagle off (a small answer would
// otherwise wait for the peer's delayed acknowledgement), served from a
// thread its owner keeps, and listening before this returns.
#pragma once

#include <httplib.h>

#include <chrono>
#include <thread>

namespace vx::testing {

// The port, or -1 when it could not bind or did not start listening in time.
inline int ServeOnLoopback(httplib::Server& server, std::jthread& thread) {
  server.set_tcp_nodelay(true);
  const int port = server.bind_to_any_port("127.0.0.1");
  if (port <= 0) return -1;
  thread = std::jthread([&server] { server.listen_after_bind(); });
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!server.is_running()) {
    if (std::chrono::steady_clock::now() > until) return -1;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return port;
}

}  // namespace vx::testing
