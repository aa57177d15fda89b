/*
 * Turns a request into bytes, sends them over a TCP socket and cuts what comes back into answers.
 * Fetch runs the whole path, Serialize, Exchange, then ParseAnswers, and gives nothing unless
 * exactly one answer came. Exchange reads until the server closes, which is why Serialize asks for
 * that unless the caller set a Connection header. Connection instead keeps one socket for several
 * sends and reads; its Receive notes the server's closing in closed_, and ReceiveUntilClosed loops
 * on that.
 */
#include "api/raw_http.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <cstring>

namespace vx::api::testing {
namespace {

// The cast matters: tolower is undefined for negative values, which a plain char above 127 may be.
std::string Lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Tries the text as IPv4, then as IPv6. Host names are not looked up and give false.
bool ToSockaddr(const std::string& ip, int port, sockaddr_storage* out, socklen_t* len) {
  std::memset(out, 0, sizeof *out);
  auto* v4 = reinterpret_cast<sockaddr_in*>(out);
  if (inet_pton(AF_INET, ip.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<uint16_t>(port));
    *len = sizeof(sockaddr_in);
    return true;
  }
  auto* v6 = reinterpret_cast<sockaddr_in6*>(out);
  if (inet_pton(AF_INET6, ip.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(static_cast<uint16_t>(port));
    *len = sizeof(sockaddr_in6);
    return true;
  }
  return false;
}

}  // namespace

// An absent header and an empty one both come back as "".
std::string RawAnswer::Header(const std::string& lower_name) const {
  auto it = headers.find(lower_name);
  return it == headers.end() ? std::string() : it->second;
}

// Adds neither Host nor Content-Length, so a request lacks whatever the test leaves out.
std::string Serialize(const RawRequest& r) {
  std::string out = r.method + " " + r.target + " HTTP/1.1\r\n";
  bool connection = false;
  for (const auto& [name, value] : r.headers) {
    out += name + ": " + value + "\r\n";
    connection = connection || Lower(name) == "connection";
  }
  if (!connection) out += "Connection: close\r\n";
  out += "\r\n";
  out += r.body;
  return out;
}

std::optional<std::string> Exchange(const std::string& source, const std::string& address, int port,
                                    const std::string& bytes, std::chrono::milliseconds limit) {
  sockaddr_storage to{};
  socklen_t to_len = 0;
  if (!ToSockaddr(address, port, &to, &to_len)) return std::nullopt;
  int fd = ::socket(to.ss_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  // Closes the socket on each of the returns below.
  struct Closer {
    int fd;
    ~Closer() { ::close(fd); }
  } closer{fd};
  if (!source.empty()) {
    sockaddr_storage from{};
    socklen_t from_len = 0;
    // Port 0 fixes only the address the server sees and lets the system pick the port.
    if (!ToSockaddr(source, 0, &from, &from_len)) return std::nullopt;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&from), from_len) != 0) return std::nullopt;
  }
  if (::connect(fd, reinterpret_cast<sockaddr*>(&to), to_len) != 0) return std::nullopt;
  // send may take only part of the bytes, so the rest is offered again. MSG_NOSIGNAL turns a
  // closed peer into an error instead of a signal that would end the test program.
  for (size_t sent = 0; sent < bytes.size();) {
    ssize_t n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return std::nullopt;
    sent += static_cast<size_t>(n);
  }
  std::string answer;
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    // Worked out anew each round, so a server that trickles bytes cannot stretch the limit.
    // Running out of time drops what had arrived.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{.fd = fd, .events = POLLIN};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char buf[16384];
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    // A reset after some bytes still yields them, so an early refusal can be read.
    if (n < 0) return answer.empty() ? std::nullopt : std::optional<std::string>(answer);
    if (n == 0) return answer;
    answer.append(buf, static_cast<size_t>(n));
  }
}

std::vector<RawAnswer> ParseAnswers(const std::string& bytes) {
  std::vector<RawAnswer> out;
  size_t at = 0;
  while (at < bytes.size()) {
    size_t end = bytes.find("\r\n\r\n", at);
    if (end == std::string::npos) break;
    RawAnswer a;
    std::string head = bytes.substr(at, end - at);
    size_t line_end = head.find("\r\n");
    std::string status_line = head.substr(0, line_end);
    // "HTTP/1.1 200" is 12 characters: the code starts at 9 and has three digits.
    if (status_line.size() < 12) break;
    a.status = std::atoi(status_line.substr(9, 3).c_str());
    size_t pos = line_end == std::string::npos ? head.size() : line_end + 2;
    while (pos < head.size()) {
      size_t next = head.find("\r\n", pos);
      std::string line =
          head.substr(pos, next == std::string::npos ? std::string::npos : next - pos);
      size_t colon = line.find(':');
      if (colon != std::string::npos) {
        std::string value = line.substr(colon + 1);
        while (!value.empty() && value.front() == ' ') value.erase(0, 1);
        a.headers.emplace(Lower(line.substr(0, colon)), value);
      }
      if (next == std::string::npos) break;
      pos = next + 2;
    }
    at = end + 4;
    const std::string length = a.Header("content-length");
    // Without a length the rest of the bytes is the body, so a chunked answer keeps its chunk
    // sizes and takes in whatever follows it.
    size_t n = length.empty() ? bytes.size() - at : std::stoul(length);
    a.body = bytes.substr(at, n);
    at += a.body.size();
    out.push_back(std::move(a));
  }
  return out;
}

std::optional<RawAnswer> Fetch(const std::string& source, const std::string& address, int port,
                               const RawRequest& request) {
  auto bytes = Exchange(source, address, port, Serialize(request));
  if (!bytes) return std::nullopt;
  auto answers = ParseAnswers(*bytes);
  if (answers.size() != 1) return std::nullopt;
  return answers[0];
}

Connection::Connection(int port) : fd_(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // A failed connect is only noted; the destructor closes the socket either way.
  connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  // Switches off Nagle's algorithm, so a short later request is not held back.
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

Connection::~Connection() { ::close(fd_); }

// Makes a single attempt; a partial write counts as failure.
bool Connection::Send(const std::string& bytes) {
  return ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
         static_cast<ssize_t>(bytes.size());
}

std::string Connection::Receive(std::chrono::milliseconds limit) {
  std::string out;
  pollfd p{.fd = fd_, .events = POLLIN};
  int wait = static_cast<int>(limit.count());
  while (::poll(&p, 1, wait) > 0) {
    char buf[4096];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n <= 0) {
      closed_ = true;
      break;
    }
    out.append(buf, static_cast<size_t>(n));
    // Once something came, 50 ms of silence ends the read, whether or not the answer is complete.
    wait = 50;
  }
  return out;
}

std::string Connection::ReceiveUntilClosed(std::chrono::milliseconds limit) {
  std::string out;
  const auto until = std::chrono::steady_clock::now() + limit;
  while (!closed_ && std::chrono::steady_clock::now() < until) out += Receive(limit);
  return out;
}

// Binding port 0 makes the system choose a free port, which is read back and released without
// listening. Gives -1 on failure.
int UnusedLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), len) == 0 &&
      ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0) {
    port = ntohs(a.sin_port);
  }
  ::close(fd);
  return port;
}

}  // namespace vx::api::testing
