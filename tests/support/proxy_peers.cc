/*
 * Starts proxy programs as child processes and hands each out only once its port accepts
 * connections. The public starters choose a port, build the command line (for tinyproxy a
 * configuration file too) and leave the rest to Run, which spawns the program and polls the port.
 * The ProxyPeer owns both process and file, so an early return from Run cleans up through the
 * destructor and Stop. A positive pid_ means a child that still has to be reaped.
 */
#include "support/proxy_peers.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <thread>

#include "support/loopback_services.h"

extern char** environ;

namespace vx::testing {
namespace {

// Patient: a peer that takes longer to listen is broken.
constexpr std::chrono::seconds kStartLimit{20};

}  // namespace

ProxyPeer::Started ProxyPeer::Run(std::vector<std::string> argv, std::uint16_t port,
                                  std::string config) {
  // Made before anything can fail, so that the configuration file is removed even when the program
  // cannot be started.
  std::unique_ptr<ProxyPeer> peer(new ProxyPeer());
  peer->port_ = port;
  peer->config_ = std::move(config);
  // These pointers lead into argv's strings, which must stay unchanged until the spawn is done.
  std::vector<char*> args;
  for (std::string& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // The peers' chatter stays out of the test's output.
  posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid = -1;
  // posix_spawnp returns the error number itself, so rc and not errno goes into the message.
  const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (rc != 0) return {nullptr, "cannot start " + argv[0] + ": " + std::strerror(rc)};
  peer->pid_ = pid;
  const auto until = std::chrono::steady_clock::now() + kStartLimit;
  while (!LoopbackAccepts(port)) {
    int status = 0;
    // WNOHANG gives 0 while the child runs. Once it is reaped here its pid may be used again, so
    // pid_ is cleared to keep Stop from killing another process.
    if (::waitpid(pid, &status, WNOHANG) == pid) {
      peer->pid_ = -1;
      return {nullptr, argv[0] + " ended before it listened on port " + std::to_string(port)};
    }
    // On this path pid_ stays set: dropping `peer` kills and reaps the child that never listened.
    if (std::chrono::steady_clock::now() > until) {
      return {nullptr, argv[0] + " did not listen on port " + std::to_string(port)};
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return {std::move(peer), ""};
}

ProxyPeer::Started ProxyPeer::Microsocks(const std::string& username, const std::string& password) {
  const std::uint16_t port = FreeLoopbackPort();
  std::vector<std::string> argv = {"microsocks", "-i", "127.0.0.1", "-p", std::to_string(port)};
  // An empty username means no authentication, and the password is then ignored.
  if (!username.empty()) argv.insert(argv.end(), {"-u", username, "-P", password});
  return Run(std::move(argv), port);
}

ProxyPeer::Started ProxyPeer::Tinyproxy(const std::vector<std::uint16_t>& connect_ports,
                                        const std::string& username, const std::string& password) {
  const std::uint16_t port = FreeLoopbackPort();
  char path[] = "/tmp/vx-tinyproxy-XXXXXX";
  // mkstemp creates the file and writes its final name into `path`. The descriptor is not needed,
  // as the stream below opens the file by name.
  int fd = ::mkstemp(path);
  if (fd < 0) return {nullptr, "cannot make the tinyproxy configuration"};
  ::close(fd);
  {
    std::ofstream out(path, std::ios::trunc);
    out << "Port " << port << "\nListen 127.0.0.1\nAllow 127.0.0.1\nMaxClients 64\n"
        << "Timeout 600\nLogLevel Critical\n";
    for (std::uint16_t p : connect_ports) out << "ConnectPort " << p << "\n";
    if (!username.empty()) out << "BasicAuth " << username << " " << password << "\n";
    if (!out.flush()) return {nullptr, "cannot write the tinyproxy configuration"};
  }
  // -d keeps tinyproxy in the foreground, so the spawned pid is the server's own and Stop reaches
  // it. Passing `path` as the last argument hands the file to the peer.
  return Run({"tinyproxy", "-d", "-c", path}, port, path);
}

ProxyPeer::Started ProxyPeer::Shadowsocks(const std::string& method, const std::string& password) {
  const std::uint16_t port = FreeLoopbackPort();
  return Run({"ss-server", "-s", "127.0.0.1", "-p", std::to_string(port), "-k", password, "-m",
              method, "-u"},
             port);
}

ProxyPeer::Started ProxyPeer::ShadowsocksLocal(std::uint16_t server_port, const std::string& method,
                                               const std::string& password) {
  const std::uint16_t port = FreeLoopbackPort();
  // -p is the shadowsocks server's port and -l the SOCKS5 port opened here; the latter is what
  // port() answers.
  return Run({"ss-local", "-s", "127.0.0.1", "-p", std::to_string(server_port), "-b", "127.0.0.1",
              "-l", std::to_string(port), "-k", password, "-m", method},
             port);
}

// SIGKILL cannot be caught, so the wait ends; once it has, the process's listening socket is
// closed. Clearing pid_ and config_ makes a second call, such as the destructor's, do nothing.
void ProxyPeer::Stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  if (!config_.empty()) {
    std::remove(config_.c_str());
    config_.clear();
  }
}

ProxyPeer::~ProxyPeer() { Stop(); }

}  // namespace vx::testing
