/*
 * Answers NTP requests on a loopback UDP socket with replies a test chooses in advance. Start
 * binds the socket before launching the thread, so the descriptors and the port are settled when
 * Serve begins. For each datagram Serve takes the next scripted answer and has TimeReply build the
 * packet. The script is shared with callers under mu_, and an eventfd wakes the thread when the
 * server is destroyed.
 */
#include "devservice/time_server.h"

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/strcat.h"

namespace vx::devservice {
namespace {

constexpr std::size_t kPacketSize = 48;
// Seconds from the start of 1900 to the Unix epoch of 1970: 25567 days of 86400 seconds.
constexpr std::uint64_t kUnixToNtp = 2208988800ULL;

// Seconds since 1900 and the fraction, big-endian, at `out`.
void PutTimestamp(std::chrono::system_clock::time_point t, unsigned char* out) {
  auto since = t.time_since_epoch();
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs).count();
  std::uint32_t s =
      static_cast<std::uint32_t>(static_cast<std::uint64_t>(secs.count()) + kUnixToNtp);
  // Scales nanoseconds to units of 1/2^32 second: 500000000 becomes 0x80000000. The shift fits in
  // 64 bits because nanos is below 2^30.
  std::uint32_t f =
      static_cast<std::uint32_t>((static_cast<std::uint64_t>(nanos) << 32) / 1000000000ULL);
  for (int i = 0; i < 4; ++i) {
    out[i] = static_cast<unsigned char>(s >> (24 - 8 * i));
    out[4 + i] = static_cast<unsigned char>(f >> (24 - 8 * i));
  }
}

}  // namespace

std::optional<TimeAnswer> TimeAnswerNamed(std::string_view name) {
  static constexpr std::pair<std::string_view, TimeAnswer> kNames[] = {
      {"valid", TimeAnswer::kValid},
      {"wrong_mode", TimeAnswer::kWrongMode},
      {"stratum_zero", TimeAnswer::kStratumZero},
      {"no_originate_echo", TimeAnswer::kNoOriginateEcho},
      {"zero_transmit", TimeAnswer::kZeroTransmit},
      {"short", TimeAnswer::kShort},
      {"silence", TimeAnswer::kSilence}};
  for (auto [n, a] : kNames) {
    if (n == name) return a;
  }
  return std::nullopt;
}

// Builds a complete valid reply first and then spoils one aspect of it, so a client that rejects
// it does so for the chosen reason. It uses no server state, and the time is passed in, so the
// result is repeatable.
std::optional<std::string> TimeReply(std::string_view request, TimeAnswer answer,
                                     std::chrono::system_clock::time_point now) {
  if (answer == TimeAnswer::kSilence) return std::nullopt;
  unsigned char r[kPacketSize] = {};
  r[0] = 0x24;  // no leap warning, version 4, mode 4 (server)
  r[1] = 1;     // stratum 1: a primary server
  // Echoes the request's poll interval, a power of two in seconds; a request too short to hold one
  // gets 6, meaning 64 seconds.
  r[2] = request.size() > 2 ? static_cast<unsigned char>(request[2]) : 6;
  r[3] = 0xEC;                          // precision, about a microsecond
  std::memcpy(r + 12, "GPS\0", 4);      // reference identifier
  PutTimestamp(now, r + 16);            // reference time
  // A shorter request has no complete transmit time to copy, so the originate field stays zero.
  if (request.size() >= kPacketSize) {  // originate: the request's transmit time
    std::memcpy(r + 24, request.data() + 40, 8);
  }
  PutTimestamp(now, r + 32);  // receive
  PutTimestamp(now, r + 40);  // transmit
  switch (answer) {
    case TimeAnswer::kWrongMode:
      r[0] = 0x23;
      break;
    case TimeAnswer::kStratumZero:
      r[1] = 0;
      break;
    case TimeAnswer::kNoOriginateEcho:
      // Flipping bits guarantees a difference from the echoed value, whatever the request held,
      // even all zeros.
      r[24] ^= 0xFF;
      r[31] ^= 0x01;
      break;
    case TimeAnswer::kZeroTransmit:
      std::memset(r + 40, 0, 8);
      break;
    default:
      break;
  }
  std::string out(reinterpret_cast<const char*>(r), kPacketSize);
  if (answer == TimeAnswer::kShort) out.resize(kPacketSize - 1);
  return out;
}

Result<std::unique_ptr<TimeServer>> TimeServer::Start(std::uint16_t port) {
  std::unique_ptr<TimeServer> t(new TimeServer());
  t->fd_ = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  t->wake_ = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  // On this and the later error return, the destructor closes whichever descriptors were opened;
  // no thread exists yet to join.
  if (t->fd_ < 0 || t->wake_ < 0)
    return MakeError(StrCat("time server: socket: ", std::strerror(errno)));
  sockaddr_in sa{};
  sa.sin_family = AF_INET;
  sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  sa.sin_port = htons(port);
  socklen_t len = sizeof sa;
  // Reading the address back gives the real port when 0 was asked for.
  if (::bind(t->fd_, reinterpret_cast<sockaddr*>(&sa), sizeof sa) != 0 ||
      ::getsockname(t->fd_, reinterpret_cast<sockaddr*>(&sa), &len) != 0) {
    return MakeError(StrCat("time server: bind 127.0.0.1:", port, ": ", std::strerror(errno)));
  }
  t->port_ = ntohs(sa.sin_port);
  TimeServer* self = t.get();
  t->thread_ = std::jthread([self] { self->Serve(); });
  return t;
}

TimeServer::~TimeServer() {
  if (thread_.joinable()) {
    std::uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(wake_, &one, sizeof one);
    // Joining comes before the closes below, since the thread may still be using both descriptors.
    thread_.join();
  }
  if (fd_ >= 0) ::close(fd_);
  if (wake_ >= 0) ::close(wake_);
}

void TimeServer::Enqueue(TimeAnswer answer) {
  std::lock_guard lock(mu_);
  queue_.push_back(answer);
}

void TimeServer::SetDefault(TimeAnswer answer) {
  std::lock_guard lock(mu_);
  default_ = answer;
}

// Each request uses up one queued answer; the default is never used up. With two queued, the third
// request is the first to get the default.
TimeAnswer TimeServer::Next() {
  std::lock_guard lock(mu_);
  if (queue_.empty()) return default_;
  TimeAnswer a = queue_.front();
  queue_.pop_front();
  return a;
}

void TimeServer::Serve() {
  for (;;) {
    pollfd p[2] = {{fd_, POLLIN, 0}, {wake_, POLLIN, 0}};
    if (::poll(p, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return;
    }
    // Looked at before the socket, so shutdown wins over waiting datagrams. The eventfd is not
    // drained because the loop ends here.
    if (p[1].revents != 0) return;
    char buf[512];
    sockaddr_in from{};
    socklen_t len = sizeof from;
    ssize_t n = ::recvfrom(fd_, buf, sizeof buf, 0, reinterpret_cast<sockaddr*>(&from), &len);
    if (n < 0) continue;
    // Counted before the answer is chosen, so requests met with silence count too.
    received_.fetch_add(1);
    auto reply = TimeReply(std::string_view(buf, static_cast<std::size_t>(n)), Next(),
                           std::chrono::system_clock::now());
    if (!reply) continue;
    ::sendto(fd_, reply->data(), reply->size(), 0, reinterpret_cast<sockaddr*>(&from), len);
  }
}

}  // namespace vx::devservice
