/*
 * Ends an IPv4 connection of this process that is known only by its port pair. FindConnection
 * searches the open descriptors for the socket; EndConnection then shuts it down or swaps another
 * socket in under the same number, so the descriptor's owner can still close it.
 */
#include "devservice/connection_end.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

namespace vx::devservice {
namespace {

// The descriptor of the accepted socket with these ports; -1 when none.
int FindConnection(int local_port, int remote_port) {
  DIR* dir = ::opendir("/proc/self/fd");
  if (dir == nullptr) return -1;
  int found = -1;
  while (dirent* entry = ::readdir(dir)) {
    char* end = nullptr;
    const long fd = std::strtol(entry->d_name, &end, 10);
    // Skips "." and "..". Numbers that are not sockets, such as the one for this directory, drop
    // out at getsockname.
    if (end == entry->d_name || *end != '\0') continue;
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t len = sizeof local;
    if (::getsockname(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&local), &len) != 0 ||
        local.sin_family != AF_INET || ntohs(local.sin_port) != local_port) {
      continue;
    }
    len = sizeof peer;
    // Accepted sockets share the listener's local port, so the remote port tells them apart; the
    // listener itself has no peer and fails here.
    if (::getpeername(static_cast<int>(fd), reinterpret_cast<sockaddr*>(&peer), &len) != 0 ||
        ntohs(peer.sin_port) != remote_port) {
      continue;
    }
    found = static_cast<int>(fd);
    break;
  }
  ::closedir(dir);
  return found;
}

}  // namespace

void EndConnection(int local_port, int remote_port, bool reset) {
  const int fd = FindConnection(local_port, remote_port);
  if (fd < 0) return;
  if (!reset) {
    ::shutdown(fd, SHUT_RDWR);
    return;
  }
  // With zero linger, closing the last reference sends a reset. dup3 does that close and reuses
  // the number in one step, so no other thread can be given `fd` in between.
  const linger abort_on_close{.l_onoff = 1, .l_linger = 0};
  const int placeholder = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (placeholder < 0 ||
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &abort_on_close, sizeof abort_on_close) != 0 ||
      ::dup3(placeholder, fd, O_CLOEXEC) < 0) {
    ::shutdown(fd, SHUT_RDWR);  // at least no answer
  }
  if (placeholder >= 0) ::close(placeholder);
}

}  // namespace vx::devservice
