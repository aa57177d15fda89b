// The flows of the relay and load benchmarks on the host's side, each side
// in a few threads (epoll) however many flows there are: a service that
// checks what each flow uploads and sends it its download, and a driver
// that moves many flows at once over host descriptors. Every byte is
// checked against its flow's pattern. (The host's socket headers stay out
// of this header.)
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace vx::proxyengine::bench {

// A flow starts with its number, the bytes it uploads and the bytes it
// wants back (big-endian); the service closes the connection once both
// are done.
inline constexpr std::size_t kFlowHeaderSize = 20;
std::string FlowHeader(std::uint32_t flow, std::uint64_t up, std::uint64_t down);

class PatternService {
 public:
  PatternService();  // listening on 127.0.0.1:port()
  ~PatternService();
  PatternService(const PatternService&) = delete;
  PatternService& operator=(const PatternService&) = delete;

  std::uint16_t port() const { return port_; }
  // Connections accepted so far.
  std::uint64_t accepted() const;
  // Uploads that arrived whole and exact, and those that did not.
  std::uint64_t uploads_ok() const;
  std::uint64_t uploads_bad() const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::uint16_t port_ = 0;
};

struct FlowPlan {
  int fd = -1;  // connected; the driver makes it non-blocking and leaves it open
  std::uint32_t flow = 0;
  std::uint64_t up = 0;
  std::uint64_t down = 0;
};

struct FlowResults {
  std::uint64_t ok = 0;     // flows whose download came whole and exact
  std::uint64_t bad = 0;    // cut short, too long, wrong, or out of time
  std::uint64_t bytes = 0;  // moved both ways
};

// Sends each flow's header and upload and reads its download to the end,
// all at once; flows not done within `limit` count as bad.
FlowResults DriveFlows(const std::vector<FlowPlan>& flows, std::chrono::seconds limit);

// A host connection to the service on 127.0.0.1:`service_port`, straight
// or through the peer on 127.0.0.1:`peer_port` (a SOCKS5 server, or an
// HTTP proxy's CONNECT), its handshake done; -1 when it failed.
enum class HostPeer { kNone, kSocks5, kHttpConnect };
int ConnectOnHost(HostPeer peer, std::uint16_t peer_port, std::uint16_t service_port);
void CloseHostFd(int fd);

// The process's resident memory (KiB), threads and open descriptors.
struct ProcessSample {
  std::int64_t rss_kib = 0;
  std::int64_t threads = 0;
  std::int64_t fds = 0;
};
ProcessSample SampleProcess();

// CPU time (user and system) of this process, and of process `pid`.
std::chrono::duration<double> SelfCpu();
std::chrono::duration<double> ProcessCpu(int pid);

}  // namespace vx::proxyengine::bench
