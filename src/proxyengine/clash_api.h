// The engine's local Clash-compatible HTTP API (cpp-httplib on loopback):
// GET "/proxies/<tag>", PUT "/proxies/<selector>", GET "/connections" and
// GET "/proxies/<tag>/delay". Its pool is large enough that delay tests of
// several seconds never hold back the other reads.
#pragma once

#include <memory>
#include <string>
#include <thread>

#include "base/result.h"

namespace httplib {
class Server;
}

namespace vx::proxyengine {

class Instance;

class ClashApi {
 public:
  explicit ClashApi(Instance& instance);
  ~ClashApi();

  // Binds `address` ("127.0.0.1:9090": a loopback literal) and serves.
  Error Start(const std::string& address);
  void Stop();
  const std::string& address() const { return address_; }

 private:
  Instance& instance_;
  std::unique_ptr<httplib::Server> server_;
  std::jthread thread_;
  std::string address_;
};

}  // namespace vx::proxyengine
