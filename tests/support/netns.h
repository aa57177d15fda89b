// Network namespaces a test makes for real peers (DHCP clients, servers)
// and real sockets: made with iproute2, removed again when the value goes,
// so nothing reaches the host's own network. Making them needs root;
// tests skip with the reason when it is missing.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace vx::testing {

// Why namespaces cannot be made here, or nothing when they can.
std::optional<std::string> NetnsUnavailable();

// Runs `argv` (no shell) and waits for it; its exit code (-signal when
// killed), and what it printed when `output` is given.
int RunCommand(const std::vector<std::string>& argv, std::string* output = nullptr);

// The hotspot test network: a server namespace with the hotspot side
// (192.168.137.1/24) and a LAN side (10.77.0.1/24), a namespace on each
// side's far end for its peers.
//
//   server  hs0 192.168.137.1/24 ---- hs1 [hotspot peer address]   hotspot
//           lan0 10.77.0.1/24    ---- lan1 10.77.0.2/24            lan
class HotspotNetwork {
 public:
  struct Options {
    // The hotspot peer's address ("192.168.137.50/24"); empty for none (a
    // DHCP client gets its own).
    std::string hotspot_peer_address = "192.168.137.50/24";
  };
  // Nothing, with `*error` set, when it could not be made.
  static std::unique_ptr<HotspotNetwork> Make(const Options& options, std::string* error);
  ~HotspotNetwork();

  const std::string& server() const { return server_; }
  const std::string& hotspot() const { return hotspot_; }
  const std::string& lan() const { return lan_; }
  // Interface indexes inside the server namespace.
  unsigned hotspot_index() const { return hotspot_index_; }
  unsigned lan_index() const { return lan_index_; }

  // Runs `argv` inside namespace `ns`; as RunCommand.
  int RunIn(const std::string& ns, std::vector<std::string> argv, std::string* output = nullptr);

 private:
  HotspotNetwork() = default;

  std::string server_, hotspot_, lan_;
  unsigned hotspot_index_ = 0;
  unsigned lan_index_ = 0;
};

// A program started inside a namespace, stopped by its process id (TERM,
// then KILL) when the value goes.
class NamespaceProcess {
 public:
  static std::unique_ptr<NamespaceProcess> Start(const std::string& ns,
                                                 std::vector<std::string> argv,
                                                 const std::string& output_file);
  ~NamespaceProcess();
  pid_t pid() const { return pid_; }
  // Waits for it to end by itself; its exit code, or nothing at the limit.
  std::optional<int> Wait(std::chrono::milliseconds limit);

 private:
  explicit NamespaceProcess(pid_t pid) : pid_(pid) {}
  pid_t pid_;
  bool reaped_ = false;
};

// A plain UDP socket of this host inside a namespace: a peer of the
// sockets under test.
class PeerSocket {
 public:
  // Bound to `address`:`port` on interface `device` (its datagrams,
  // broadcasts included, leave by it), broadcasts allowed and packet
  // information on; nothing when that fails.
  static std::unique_ptr<PeerSocket> Open(const std::string& ns, const std::string& device,
                                          const std::string& address, std::uint16_t port);
  ~PeerSocket();

  bool Send(const std::string& to, std::uint16_t port, const std::string& bytes);
  // Room for datagrams not yet received, in bytes.
  bool SetReceiveBuffer(int bytes);

  struct Received {
    std::string source;
    std::uint16_t source_port = 0;
    std::string destination;  // as the IP header had it
    std::string bytes;
  };
  std::optional<Received> Receive(std::chrono::milliseconds limit);

 private:
  PeerSocket(int fd, int wake) : fd_(fd), wake_(wake) {}
  int fd_;
  int wake_;
};

}  // namespace vx::testing
