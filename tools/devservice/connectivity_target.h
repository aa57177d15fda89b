// The delay tests' target: "/generate_204" answered with 204 No Content
// over HTTP and over HTTPS (a certificate of the tests' own CA for the given
// names), each on a loopback port of its own; any other path is 404.
// Reached from the simulated machine through its outside table (a public
// address and name answered by these ports).
//
// Threads: the destructor stops both servers and joins their threads.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "base/result.h"

namespace vx::devservice {

inline constexpr const char* kConnectivityPath = "/generate_204";

struct ConnectivityTargetOptions {
  std::vector<std::string> names = {"connectivity.example"};  // the certificate's
  std::uint16_t http_port = 0;                                // 0: any free one
  std::uint16_t https_port = 0;
};

class ConnectivityTarget {
 public:
  static Result<std::unique_ptr<ConnectivityTarget>> Start(
      const ConnectivityTargetOptions& options = {});
  ~ConnectivityTarget();
  ConnectivityTarget(const ConnectivityTarget&) = delete;
  ConnectivityTarget& operator=(const ConnectivityTarget&) = delete;

  std::uint16_t http_port() const { return http_port_; }
  std::uint16_t https_port() const { return https_port_; }
  // The CA that signed the HTTPS certificate, to trust on the machine.
  const std::string& ca_pem() const { return ca_pem_; }
  // Requests answered with 204 so far, both servers together.
  int answered() const { return answered_->load(); }

 private:
  struct Servers;
  ConnectivityTarget();

  std::unique_ptr<Servers> servers_;
  std::uint16_t http_port_ = 0;
  std::uint16_t https_port_ = 0;
  std::string ca_pem_;
  std::shared_ptr<std::atomic<int>> answered_;
};

}  // namespace vx::devservice
