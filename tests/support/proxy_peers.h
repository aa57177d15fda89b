// Real proxy servers for tests (the Debian packages scripts/setup.sh
// installs): each runs as a child process on a 127.0.0.1 port of its own
// and is stopped by its process id, at the latest by the destructor.
//
//   auto socks = vx::testing::ProxyPeer::Microsocks();
//   ASSERT_TRUE(socks) << socks.error();
//   ... socks->port() ...
//   socks->Stop();  // the peer is gone: its port refuses
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vx::testing {

class ProxyPeer {
 public:
  // What Start gives: a running peer, or why there is none.
  struct Started {
    std::unique_ptr<ProxyPeer> peer;
    std::string error;
    explicit operator bool() const { return peer != nullptr; }
    ProxyPeer* operator->() const { return peer.get(); }
  };

  // `microsocks`: SOCKS5, TCP only; with a username, only after
  // username/password authentication.
  static Started Microsocks(const std::string& username = "", const std::string& password = "");
  // `tinyproxy`: HTTP CONNECT to the listed (loopback) ports only; with a
  // username, only behind basic authentication.
  static Started Tinyproxy(const std::vector<std::uint16_t>& connect_ports,
                           const std::string& username = "", const std::string& password = "");
  // `ss-server`: shadowsocks over TCP and UDP with `method` and `password`.
  static Started Shadowsocks(const std::string& method, const std::string& password);
  // `ss-local`: a SOCKS5 server (TCP) whose every connection goes through
  // the shadowsocks server on 127.0.0.1:`server_port`.
  static Started ShadowsocksLocal(std::uint16_t server_port, const std::string& method,
                                  const std::string& password);

  ~ProxyPeer();
  ProxyPeer(const ProxyPeer&) = delete;
  ProxyPeer& operator=(const ProxyPeer&) = delete;

  std::uint16_t port() const { return port_; }
  int pid() const { return pid_; }
  // Kills the peer (SIGKILL) and reaps it; twice is harmless.
  void Stop();

 private:
  ProxyPeer() = default;
  // Runs `argv` and waits (bounded) until its port accepts connections.
  static Started Run(std::vector<std::string> argv, std::uint16_t port, std::string config = "");

  int pid_ = -1;
  std::uint16_t port_ = 0;
  std::string config_;  // a file of the peer's, removed with it
};

}  // namespace vx::testing
