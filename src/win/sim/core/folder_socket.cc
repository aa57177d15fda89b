/*
 * Makes and connects Unix stream sockets through an open descriptor of their folder, and moves
 * blocks of bytes over them. Both ends open the folder, build the address from its descriptor and
 * then bind or connect; the folder's descriptor closes on return, while the socket passes to the
 * caller. The transfer functions loop over partial sends and receives and add no framing, so the
 * two sides must agree on sizes themselves.
 */
#include "win/sim/core/folder_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

namespace vx::win::sim {
namespace {

// The socket's address through the folder's descriptor: short whatever
// the folder's own path.
socklen_t AddressOf(int folder_fd, const std::string& name, sockaddr_un* out) {
  *out = {};
  out->sun_family = AF_UNIX;
  // With descriptor 7 and name "1234" this is "/proc/self/fd/7/1234"; the kernel resolves it
  // during bind or connect, so folder_fd must stay open until then.
  const std::string path = "/proc/self/fd/" + std::to_string(folder_fd) + "/" + name;
  std::strncpy(out->sun_path, path.c_str(), sizeof out->sun_path - 1);
  return static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + std::strlen(out->sun_path) + 1);
}

UniqueFd OpenFolder(const std::string& folder) {
  return UniqueFd(::open(folder.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
}

}  // namespace

UniqueFd ListenInFolder(const std::string& folder, const std::string& name, std::string* error) {
  // Not checked here: if the folder could not be made, OpenFolder fails next and its errno is
  // reported.
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  UniqueFd dir = OpenFolder(folder);
  if (!dir.valid()) {
    *error = "open " + folder + ": " + std::strerror(errno);
    return {};
  }
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) {
    *error = std::string("socket: ") + std::strerror(errno);
    return {};
  }
  sockaddr_un addr;
  const socklen_t len = AddressOf(dir.get(), name, &addr);
  // A name is a process's own (its id, its window's number): a file left
  // under it belongs to an ended process.
  (void)::unlinkat(dir.get(), name.c_str(), 0);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&addr), len) != 0 ||
      ::listen(fd.get(), 16) != 0) {
    *error = "listen " + folder + "/" + name + ": " + std::strerror(errno);
    return {};
  }
  return fd;
}

UniqueFd ConnectInFolder(const std::string& folder, const std::string& name) {
  UniqueFd dir = OpenFolder(folder);
  if (!dir.valid()) return {};
  UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!fd.valid()) return {};
  sockaddr_un addr;
  const socklen_t len = AddressOf(dir.get(), name, &addr);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&addr), len) != 0) return {};
  return fd;
}

bool WriteAll(int fd, const void* data, std::size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    // MSG_NOSIGNAL makes a vanished peer an EPIPE error; without it SIGPIPE could end the process.
    const ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool ReadExactly(int fd, void* data, std::size_t size, int timeout_ms) {
  using Clock = std::chrono::steady_clock;
  // One deadline for the whole read, so a peer that trickles bytes cannot stretch the limit.
  const auto until = Clock::now() + std::chrono::milliseconds(timeout_ms < 0 ? 0 : timeout_ms);
  char* p = static_cast<char*>(data);
  while (size > 0) {
    int wait = -1;
    if (timeout_ms >= 0) {
      // Rounded up, so 0.4 ms left still polls for 1 ms instead of failing early.
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
      if (left <= 0) return false;
      wait = static_cast<int>(left);
    }
    pollfd ready{.fd = fd, .events = POLLIN, .revents = 0};
    const int polled = ::poll(&ready, 1, wait);
    if (polled < 0 && errno == EINTR) continue;
    if (polled <= 0) return false;
    // Asks for no more than is still missing, so bytes of a following message stay in the socket.
    const ssize_t n = ::recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace vx::win::sim
