/*
 * Moves many flows at once over sockets, checks each byte, and measures what processes use. Both
 * ends work out a flow's bytes from one shared table, by stream number and position, so neither
 * has to keep the data. DriveFlows splits its plans over threads that send header and upload while
 * reading the download; a PatternService worker parses the header, checks the upload, sends the
 * download and closes, which the driver takes as the end. ConnectOnHost finishes any proxy
 * handshake before its descriptor can go into a plan, since the header must be the first bytes the
 * service sees.
 */
#include "pattern_flows.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <span>
#include <sstream>
#include <thread>
#include <unordered_map>

namespace vx::proxyengine::bench {
namespace {

using Clock = std::chrono::steady_clock;

// A prime length, so that no buffer size lines a stream up with itself.
constexpr std::size_t kPatternSize = 65521;
// 15 bytes more than kPatternSize, so a full buffer takes two passes of the pattern loops: 65521
// bytes, then 15.
constexpr std::size_t kScratch = 64 * 1024;
// Threads of the service and of the driver: the load they make is not
// what limits either side of a pair.
constexpr std::size_t kThreads = 8;

// The fixed seed gives the same bytes in every run, so the two ends agree without exchanging the
// table. A function-local static is built once even when several threads ask for it first
// together.
const std::array<char, kPatternSize * 2>& PatternTable() {
  // Twice over, so any window of up to kPatternSize bytes is contiguous.
  static const auto table = [] {
    std::array<char, kPatternSize * 2> t;
    std::mt19937 random(20240607);
    for (std::size_t i = 0; i < kPatternSize; ++i) t[i] = static_cast<char>(random());
    std::memcpy(t.data() + kPatternSize, t.data(), kPatternSize);
    return t;
  }();
  return table;
}

// Byte `at` of stream `stream` begins at this offset of the table.
std::size_t PatternOffset(std::uint32_t stream, std::uint64_t at) {
  // The stream is widened before the product, which would otherwise wrap at 32 bits. Stream 1 at
  // byte 60000 gives 67919 % 65521 = 2398. The offset is at most 65520, so a window of
  // kPatternSize bytes still ends inside the doubled table.
  return static_cast<std::size_t>((at + std::uint64_t{stream} * 7919) % kPatternSize);
}

void FillPattern(std::uint32_t stream, std::uint64_t at, char* out, std::size_t n) {
  while (n > 0) {
    const std::size_t k = std::min(n, kPatternSize);
    std::memcpy(out, PatternTable().data() + PatternOffset(stream, at), k);
    out += k;
    at += k;
    n -= k;
  }
}

// Zero bytes match, which Serve relies on when a read held nothing but header.
bool MatchesPattern(std::uint32_t stream, std::uint64_t at, const char* in, std::size_t n) {
  while (n > 0) {
    const std::size_t k = std::min(n, kPatternSize);
    if (std::memcmp(in, PatternTable().data() + PatternOffset(stream, at), k) != 0) return false;
    in += k;
    at += k;
    n -= k;
  }
  return true;
}

// The upload of flow f is stream 2f, its download 2f + 1.
std::uint32_t UpStream(std::uint32_t flow) { return flow * 2; }
// The two directions of a flow start 7919 table bytes apart, so an upload echoed back does not
// line up with the expected download.
std::uint32_t DownStream(std::uint32_t flow) { return flow * 2 + 1; }

std::uint64_t ReadBig(const char* p, int bytes) {
  std::uint64_t v = 0;
  // The cast matters where char is signed: 0xff would widen to all ones and overwrite the higher
  // bytes already in v. Bytes 1, 2 give 1 << 8 | 2 = 258.
  for (int i = 0; i < bytes; ++i) v = v << 8 | static_cast<unsigned char>(p[i]);
  return v;
}

void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

}  // namespace

std::string FlowHeader(std::uint32_t flow, std::uint64_t up, std::uint64_t down) {
  std::string h(kFlowHeaderSize, '\0');
  // Highest byte first: for flow 258 the shifts 24, 16, 8 and 0 leave the bytes 0, 0, 1, 2. Serve
  // reads them back with ReadBig.
  for (int i = 0; i < 4; ++i)
    h[static_cast<std::size_t>(i)] = static_cast<char>(flow >> (24 - 8 * i));
  for (int i = 0; i < 8; ++i) {
    h[static_cast<std::size_t>(4 + i)] = static_cast<char>(up >> (56 - 8 * i));
    h[static_cast<std::size_t>(12 + i)] = static_cast<char>(down >> (56 - 8 * i));
  }
  return h;
}

// ---- The service -------------------------------------------------------------

struct PatternService::Impl {
  // What has to survive between readiness events, as a header, upload or download can pause at any
  // byte. The remaining counts fall to zero while up_at and down_at rise as positions in the
  // pattern; up and down stay zero until the header is whole.
  struct Connection {
    std::string header;
    std::uint32_t flow = 0;
    std::uint64_t up = 0, down = 0;  // left to read, to write
    std::uint64_t up_at = 0, down_at = 0;
    bool wrong = false;
    bool writing = false;  // waits for room to send as well
  };

  // Each worker has a listener of its own on the one port: the host
  // spreads the connections over them.
  struct Worker {
    int listener = -1;
    int epoll = -1;
    std::jthread thread;
  };
  // Sized once, before the threads start: each thread holds a reference to its Worker, which a
  // later resize would leave dangling.
  std::vector<Worker> workers;
  int wake = -1;  // the read end of a pipe: its write end closing ends the loops
  int wake_write = -1;
  std::atomic<std::uint64_t> ok{0}, bad{0}, accepted{0};

  // One worker's loop. The connections and the scratch buffer belong to this thread alone, so they
  // need no lock; the counters are shared by the workers and therefore atomic.
  void Run(int listener, int epoll) {
    std::unordered_map<int, Connection> connections;
    std::vector<char> scratch(kScratch);
    epoll_event events[256];
    for (;;) {
      const int n = ::epoll_wait(epoll, events, 256, -1);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return;
      for (int i = 0; i < n; ++i) {
        const int fd = events[i].data.fd;
        // Nobody reads the pipe, so its hang-up stays pending and reaches every worker's epoll
        // set: one close stops them all. Connections still open here are closed without being
        // counted as ok or bad.
        if (fd == wake) {
          for (auto& [c, _] : connections) ::close(c);
          return;
        }
        if (fd == listener) {
          // Takes connections until accept4 fails, normally because none is waiting. The listener
          // is level-triggered, so any left over are reported again.
          for (;;) {
            const int c = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (c < 0) break;
            accepted.fetch_add(1);
            connections[c] = {};
            epoll_event e{.events = EPOLLIN | EPOLLRDHUP, .data = {.fd = c}};
            ::epoll_ctl(epoll, EPOLL_CTL_ADD, c, &e);
          }
          continue;
        }
        auto it = connections.find(fd);
        if (it == connections.end()) continue;
        if (Serve(epoll, fd, it->second, scratch)) {
          ::close(fd);  // also leaves the epoll set
          // The host may give the same number to a later connection, so the entry has to go
          // together with the descriptor.
          connections.erase(it);
        }
      }
    }
  }

  // One readiness of `fd`: true when the connection is done with.
  bool Serve(int epoll, int fd, Connection& c, std::vector<char>& scratch) {
    // Reading: the header, then the upload, checked.
    for (;;) {
      // Reads until the socket is empty. Leaving on EINTR loses nothing, because level-triggered
      // epoll reports the unread bytes again.
      const ssize_t r = ::recv(fd, scratch.data(), scratch.size(), 0);
      if (r < 0 && (errno == EAGAIN || errno == EINTR)) break;
      // A finished flow returns at the end of the call that finished it, so end of stream here
      // means something was still owed. It counts as bad even if the upload was whole and only the
      // download was cut short.
      if (r <= 0) {  // the client went before its flow was done
        bad.fetch_add(1);
        return true;
      }
      std::size_t got = static_cast<std::size_t>(r);
      const char* p = scratch.data();
      // TCP may split the header or join it to the upload. Of a first read of 100 bytes, 20
      // complete the header and 80 go on to the check below; a first read of 12 leaves got at 0.
      if (c.header.size() < kFlowHeaderSize) {
        const std::size_t k = std::min(got, kFlowHeaderSize - c.header.size());
        c.header.append(p, k);
        p += k;
        got -= k;
        if (c.header.size() == kFlowHeaderSize) {
          c.flow = static_cast<std::uint32_t>(ReadBig(c.header.data(), 4));
          c.up = ReadBig(c.header.data() + 4, 8);
          c.down = ReadBig(c.header.data() + 12, 8);
        }
      }
      // A mismatch or surplus is only remembered: the flow runs on and is counted once, when it
      // ends. The min below keeps a surplus from wrapping c.up round to a huge count.
      if (got > c.up || !MatchesPattern(UpStream(c.flow), c.up_at, p, got)) c.wrong = true;
      c.up -= std::min<std::uint64_t>(got, c.up);
      c.up_at += got;
    }
    // Writing the download, once the header says how much.
    while (c.header.size() == kFlowHeaderSize && c.down > 0) {
      const std::size_t k =
          static_cast<std::size_t>(std::min<std::uint64_t>(c.down, scratch.size()));
      // The buffer is shared by all the worker's connections, so unsent bytes are not kept but
      // made again. If send takes 40000 of 65536, down_at moves by 40000 and the next fill starts
      // exactly there.
      FillPattern(DownStream(c.flow), c.down_at, scratch.data(), k);
      const ssize_t w = ::send(fd, scratch.data(), k, MSG_NOSIGNAL);
      if (w < 0 && (errno == EAGAIN || errno == EINTR)) break;
      if (w < 0) {
        bad.fetch_add(1);
        return true;
      }
      c.down -= static_cast<std::uint64_t>(w);
      c.down_at += static_cast<std::uint64_t>(w);
    }
    // EPOLLOUT is wanted only while download bytes remain. Left on, a socket with room would wake
    // the loop without pause while the upload is still coming in. Comparing with c.writing saves a
    // system call when nothing changed.
    const bool writing = c.header.size() == kFlowHeaderSize && c.down > 0;
    if (writing != c.writing) {
      c.writing = writing;
      epoll_event e{.events = EPOLLIN | EPOLLRDHUP | (writing ? EPOLLOUT : 0u), .data = {.fd = fd}};
      ::epoll_ctl(epoll, EPOLL_CTL_MOD, fd, &e);
    }
    // A flow that asks for nothing either way is done as soon as its header is in.
    if (c.header.size() < kFlowHeaderSize || c.up > 0 || c.down > 0) return false;
    (c.wrong ? bad : ok).fetch_add(1);
    return true;
  }
};

PatternService::PatternService() : impl_(std::make_unique<Impl>()) {
  int pipe[2];
  // Without the pipe no worker starts and port() stays 0.
  if (::pipe2(pipe, O_CLOEXEC) != 0) return;
  impl_->wake = pipe[0];
  impl_->wake_write = pipe[1];
  impl_->workers.resize(kThreads);
  for (Impl::Worker& w : impl_->workers) {
    w.listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    const int one = 1;
    ::setsockopt(w.listener, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // port_ is 0 for the first worker, so the host picks a free port. getsockname reads it back
    // and the other workers bind to the same one, which needs SO_REUSEPORT set on each socket
    // before its bind.
    sa.sin_port = htons(port_);
    socklen_t len = sizeof sa;
    ::bind(w.listener, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(w.listener, 4096);
    ::getsockname(w.listener, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    w.epoll = ::epoll_create1(EPOLL_CLOEXEC);
    for (int fd : {w.listener, impl_->wake}) {
      epoll_event e{.events = EPOLLIN, .data = {.fd = fd}};
      ::epoll_ctl(w.epoll, EPOLL_CTL_ADD, fd, &e);
    }
  }
  for (Impl::Worker& w : impl_->workers) {
    w.thread = std::jthread([impl = impl_.get(), &w] { impl->Run(w.listener, w.epoll); });
  }
}

PatternService::~PatternService() {
  ::close(impl_->wake_write);
  for (Impl::Worker& w : impl_->workers) {
    // Assigning an empty jthread joins the running one. The pipe's write end must be closed before
    // this, or the join would wait on a loop asleep without a timeout; the loop's own descriptors
    // are closed only after it has ended.
    w.thread = {};
    ::close(w.epoll);
    ::close(w.listener);
  }
  ::close(impl_->wake);
}

std::uint64_t PatternService::accepted() const { return impl_->accepted.load(); }
std::uint64_t PatternService::uploads_ok() const { return impl_->ok.load(); }
std::uint64_t PatternService::uploads_bad() const { return impl_->bad.load(); }

// ---- The driver --------------------------------------------------------------

namespace {

FlowResults DriveSome(std::span<const FlowPlan> flows, Clock::time_point until) {
  struct State {
    // Points into the caller's plans, which outlive this because DriveFlows joins its threads
    // before it returns.
    const FlowPlan* plan;
    std::string header;
    std::uint64_t sent = 0;  // of the header and upload
    std::uint64_t received = 0;
    bool wrong = false;
  };
  FlowResults results;
  const int epoll = ::epoll_create1(EPOLL_CLOEXEC);
  std::vector<State> states(flows.size());
  for (std::size_t i = 0; i < flows.size(); ++i) {
    states[i] = {&flows[i], FlowHeader(flows[i].flow, flows[i].up, flows[i].down)};
    SetNonBlocking(flows[i].fd);
    // The event carries the index into states rather than the descriptor, so no map is needed.
    epoll_event e{.events = EPOLLIN | EPOLLOUT | EPOLLRDHUP, .data = {.u64 = i}};
    ::epoll_ctl(epoll, EPOLL_CTL_ADD, flows[i].fd, &e);
  }
  std::vector<char> scratch(kScratch);
  std::size_t open = flows.size();
  epoll_event events[256];
  while (open > 0 && Clock::now() < until) {
    // Wakes at least once a second to look at the deadline, so a stalled run can end about a
    // second past it.
    const int n = ::epoll_wait(epoll, events, 256, 1000);
    for (int e = 0; e < n; ++e) {
      State& s = states[events[e].data.u64];
      const FlowPlan& p = *s.plan;
      bool done = false;
      const std::uint64_t total = kFlowHeaderSize + p.up;
      // sent covers header and upload together: at 1020, the next byte is byte 1000 of the upload
      // stream. A short send resumes from there.
      while (s.sent < total) {
        std::size_t k;
        const char* from;
        if (s.sent < kFlowHeaderSize) {
          from = s.header.data() + s.sent;
          k = kFlowHeaderSize - static_cast<std::size_t>(s.sent);
        } else {
          const std::uint64_t at = s.sent - kFlowHeaderSize;
          k = static_cast<std::size_t>(std::min<std::uint64_t>(p.up - at, scratch.size()));
          FillPattern(UpStream(p.flow), at, scratch.data(), k);
          from = scratch.data();
        }
        const ssize_t w = ::send(p.fd, from, k, MSG_NOSIGNAL);
        if (w < 0 && (errno == EAGAIN || errno == EINTR)) break;
        if (w < 0) {
          s.wrong = done = true;
          break;
        }
        s.sent += static_cast<std::uint64_t>(w);
        // Header bytes are left out. Header and upload never share a send, so sent passes
        // kFlowHeaderSize only with upload bytes.
        results.bytes += s.sent > kFlowHeaderSize ? static_cast<std::uint64_t>(w) : 0;
        // With everything sent, interest in writing has to go, or the idle send side would keep
        // waking the loop during the download.
        if (s.sent == total) {
          epoll_event again{.events = EPOLLIN | EPOLLRDHUP, .data = events[e].data};
          ::epoll_ctl(epoll, EPOLL_CTL_MOD, p.fd, &again);
        }
      }
      // Reads on to the end of the stream instead of stopping at p.down bytes, so surplus data is
      // noticed too. A flow whose bytes are all in but whose connection stays open is not done.
      while (!done) {
        const ssize_t r = ::recv(p.fd, scratch.data(), scratch.size(), 0);
        if (r < 0 && (errno == EAGAIN || errno == EINTR)) break;
        if (r <= 0) {
          done = true;
          if (r < 0 || s.received != p.down) s.wrong = true;
          break;
        }
        const std::size_t got = static_cast<std::size_t>(r);
        if (s.received + got > p.down ||
            !MatchesPattern(DownStream(p.flow), s.received, scratch.data(), got)) {
          s.wrong = true;
        }
        s.received += got;
        results.bytes += got;
      }
      // The descriptor stays open for the caller, so it must leave the epoll set by hand.
      // Otherwise its end of stream would be reported again and `open` counted down twice for one
      // flow.
      if (done) {
        ::epoll_ctl(epoll, EPOLL_CTL_DEL, p.fd, nullptr);
        (s.wrong ? results.bad : results.ok) += 1;
        --open;
      }
    }
  }
  results.bad += open;
  ::close(epoll);
  return results;
}

}  // namespace

FlowResults DriveFlows(const std::vector<FlowPlan>& flows, std::chrono::seconds limit) {
  const auto until = Clock::now() + limit;
  const std::size_t threads = std::min(flows.size(), kThreads);
  std::vector<FlowResults> results(threads);
  {
    // Leaving this scope joins the drivers, so the results are complete before they are summed.
    // Each thread writes only its own element, hence no lock.
    std::vector<std::jthread> drivers;
    for (std::size_t t = 0; t < threads; ++t) {
      // Neighbouring ranges share a border, so no flow is missed or taken twice. 10 flows over 8
      // threads give thread 3 flows 3 and 4, and thread 7 flows 8 and 9.
      const std::size_t begin = flows.size() * t / threads;
      const std::size_t end = flows.size() * (t + 1) / threads;
      drivers.emplace_back([&, t, begin, end] {
        results[t] = DriveSome(std::span(flows).subspan(begin, end - begin), until);
      });
    }
  }
  FlowResults sum;
  for (const FlowResults& r : results) {
    sum.ok += r.ok;
    sum.bad += r.bad;
    sum.bytes += r.bytes;
  }
  return sum;
}

// ---- Host connections ---------------------------------------------------------

namespace {

// Meant for a blocking socket, where a short send is simply continued. MSG_NOSIGNAL makes a closed
// peer a false result instead of a SIGPIPE.
bool SendAll(int fd, const char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

bool ReadExact(int fd, char* p, std::size_t n) {
  while (n > 0) {
    const ssize_t r = ::recv(fd, p, n, 0);
    if (r <= 0) return false;
    p += r;
    n -= static_cast<std::size_t>(r);
  }
  return true;
}

}  // namespace

int ConnectOnHost(HostPeer peer, std::uint16_t peer_port, std::uint16_t service_port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(peer == HostPeer::kNone ? service_port : peer_port);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&sa), sizeof sa) == 0;
  if (ok && peer == HostPeer::kSocks5) {
    const char hello[] = {5, 1, 0};
    char chosen[2];
    // Asks for a connection to an IPv4 address, with the port's high byte first: 8080 goes out as
    // 31, 144.
    const char request[10] = {5,
                              1,
                              0,
                              1,
                              127,
                              0,
                              0,
                              1,
                              static_cast<char>(service_port >> 8),
                              static_cast<char>(service_port & 0xff)};
    char reply[10];
    // Each step runs only if the one before it succeeded. The server must choose method 0, no
    // authentication, and a 0 in the reply's second byte means connected.
    ok = SendAll(fd, hello, 3) && ReadExact(fd, chosen, 2) && chosen[1] == 0 &&
         SendAll(fd, request, 10) && ReadExact(fd, reply, 10) && reply[1] == 0;
  } else if (ok && peer == HostPeer::kHttpConnect) {
    const std::string authority = "127.0.0.1:" + std::to_string(service_port);
    const std::string req = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\n\r\n";
    std::string head;
    char c;
    ok = SendAll(fd, req.data(), req.size());
    // One byte at a time, so nothing after the blank line is taken from the tunnel. A failed read
    // clears ok and ends the loop.
    while (ok && !head.ends_with("\r\n\r\n")) {
      ok = ReadExact(fd, &c, 1);
      head.push_back(c);
    }
    ok = ok && head.starts_with("HTTP/1.") && head.find(" 200") != std::string::npos;
  }
  if (!ok) {
    ::close(fd);
    return -1;
  }
  return fd;
}

void CloseHostFd(int fd) { ::close(fd); }

// ---- Samples of the process -----------------------------------------------

ProcessSample SampleProcess() {
  ProcessSample s;
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    std::istringstream fields(line);
    std::string key;
    std::int64_t value = 0;
    fields >> key >> value;
    if (key == "VmRSS:") s.rss_kib = value;
    if (key == "Threads:") s.threads = value;
  }
  std::error_code ec;
  for (auto it = std::filesystem::directory_iterator("/proc/self/fd", ec);
       !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
    // Includes the status file, still open here, and the descriptor of this listing, so
    // differences between samples say more than one count.
    ++s.fds;
  }
  return s;
}

std::chrono::duration<double> ProcessCpu(int pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  // The fields after the command's closing parenthesis; utime and stime
  // are the 12th and 13th of them.
  const std::size_t close = text.rfind(')');
  // A process that is gone leaves the text empty and gives zero. The search runs from the end
  // because a command name may itself contain a parenthesis.
  if (close == std::string::npos) return {};
  std::istringstream fields(text.substr(close + 2));
  std::string field;
  double ticks = 0;
  for (int i = 1; i <= 13 && fields >> field; ++i) {
    if (i >= 12) ticks += std::stod(field);
  }
  return std::chrono::duration<double>(ticks / static_cast<double>(::sysconf(_SC_CLK_TCK)));
}

std::chrono::duration<double> SelfCpu() { return ProcessCpu(static_cast<int>(::getpid())); }

}  // namespace vx::proxyengine::bench
