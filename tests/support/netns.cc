/*
 * Builds a small network out of three namespaces by running `ip` as child processes: a server
 * namespace joined by one veth pair to a hotspot namespace and by another to a LAN namespace.
 * Programs and UDP sockets can then be placed inside a namespace by its name. Names carry the
 * process id and a counter, which keeps parallel test processes apart and lets a later run
 * recognise what a dead one left behind. Cleanup rests on destructors, so processes and sockets
 * should go before the network they live in.
 */
#include "support/netns.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <thread>
#include <utility>

#include "win/sim/network/host_inet.h"
#include "win/sim/sockets/host_udp.h"

extern char** environ;

namespace vx::testing {
namespace {

// Numbers the networks of this process: the first server namespace of process 4242 is
// vx4242-0-srv, the next vx4242-1-srv.
std::atomic<int> g_next{0};

std::string Joined(const std::vector<std::string>& argv) {
  std::string out;
  for (const auto& a : argv) out += (out.empty() ? "" : " ") + a;
  return out;
}

// Returns 0 or an errno value; `*pid` is meaningful only on 0, and the caller must then reap that
// child.
int Spawn(const std::vector<std::string>& argv, const std::string& output_path, pid_t* pid) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, 1, output_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  // Must follow the opening of descriptor 1: standard error then shares the output file, so a
  // failing command's message is found there.
  posix_spawn_file_actions_adddup2(&actions, 1, 2);
  // The pointers borrow the strings of `argv`, which outlive the spawn call; the list has to end
  // with a null pointer.
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  int err = posix_spawnp(pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  return err;
}

// Read over netlink in the namespace (`ip -n`), without entering it.
unsigned InterfaceIndex(const std::string& ns, const std::string& name, std::string* error) {
  std::string out;
  const int rc = RunCommand({"ip", "-n", ns, "-o", "link", "show", name}, &out);
  // "<index>: <name>@...", possibly after a warning line of iproute2's (a
  // peer namespace it could not name while others are being made).
  unsigned index = 0;
  // For "7: hs0@if2: ..." strtoul reads 7 and stops at the colon, so the index is 7. A warning
  // line that starts with a word yields no digits and is skipped.
  std::istringstream lines(out);
  for (std::string line; index == 0 && std::getline(lines, line);) {
    char* end = nullptr;
    const unsigned long n = std::strtoul(line.c_str(), &end, 10);
    if (end != line.c_str() && *end == ':') index = static_cast<unsigned>(n);
  }
  if (rc != 0 || index == 0) {
    *error = "ip -n " + ns + " -o link show " + name + " (" + std::to_string(rc) + "): " + out;
  }
  // No interface has index 0, so 0 can stand for failure, with `*error` filled in.
  return rc == 0 ? index : 0;
}

// Whether `name` in `ns` carries packets, waiting up to `limit`. The kernel
// brings a link up in a deferred task that a loaded machine runs late; until
// then it reads "state DOWN"/"LOWERLAYERDOWN" with "qdisc noop" and silently
// drops what is sent through it.
bool WaitForLinkUp(const std::string& ns, const std::string& name, std::chrono::milliseconds limit,
                   std::string* error) {
  const auto until = std::chrono::steady_clock::now() + limit;
  std::string out;
  for (;;) {
    const int rc = RunCommand({"ip", "-n", ns, "-o", "link", "show", name}, &out);
    if (rc == 0 && out.find(" state UP ") != std::string::npos &&
        out.find(" qdisc noop ") == std::string::npos) {
      return true;
    }
    // Checked after the query, so the link is looked at once even with a limit of zero.
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  *error = "ip -n " + ns + " link " + name + " did not come up: " + out;
  return false;
}

// Namespaces of test processes that died before removing theirs.
void SweepLeftovers() {
  std::string out;
  if (RunCommand({"ip", "netns", "list"}, &out) != 0) return;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    // A listed line may read "vx4242-0-srv (id: 3)"; the name ends at the first space, or at the
    // line's end when there is none.
    const std::string name = line.substr(0, line.find(' '));
    if (name.rfind("vx", 0) != 0) continue;
    // For "vx4242-0-srv" the number starts after the two letters and stops at the dash, giving
    // 4242. Names without a positive number or a dash are taken for someone else's and left alone.
    const pid_t pid = static_cast<pid_t>(std::strtol(name.c_str() + 2, nullptr, 10));
    if (pid <= 0 || name.find('-') == std::string::npos) continue;
    // Signal 0 only tests whether the process exists. Just ESRCH proves it gone; a refusal such as
    // EPERM means it lives, and its namespace must stay.
    if (::kill(pid, 0) == 0 || errno != ESRCH) continue;
    RunCommand({"ip", "netns", "del", name});
  }
}

}  // namespace

// Blocks until the command ends and returns its exit code, -signal, or -1000 when it could not be
// started. Output goes through a temporary file rather than a pipe, so a talkative command cannot
// stall on a full pipe while this side waits for its end.
int RunCommand(const std::vector<std::string>& argv, std::string* output) {
  char path[] = "/tmp/vx-cmd-XXXXXX";
  int fd = ::mkstemp(path);
  if (fd < 0) return -1000;
  ::close(fd);
  pid_t pid = 0;
  int rc = -1000;
  if (Spawn(argv, path, &pid) == 0) {
    int status = 0;
    // Without the retry, an interrupted wait would leave `status` at 0, which reads as a
    // successful exit.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    rc = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  }
  if (output != nullptr) {
    std::ifstream in(path);
    std::stringstream ss;
    ss << in.rdbuf();
    *output = ss.str();
  }
  ::unlink(path);
  return rc;
}

std::optional<std::string> NetnsUnavailable() {
  // Worked out once per process and then reused. Being root is not enough, since a container's
  // root may lack the capability, so a namespace is really made and removed.
  static const std::optional<std::string> reason = []() -> std::optional<std::string> {
    if (::geteuid() != 0) return "making network namespaces needs root";
    // Has the same vx, process id and dash form as the networks, so a probe left by a dead process
    // is swept as well.
    const std::string probe = "vx" + std::to_string(::getpid()) + "-probe";
    std::string out;
    if (RunCommand({"ip", "netns", "add", probe}, &out) != 0) {
      return "ip netns add failed (iproute2 missing, or no CAP_SYS_ADMIN): " + out;
    }
    RunCommand({"ip", "netns", "del", probe});
    return std::nullopt;
  }();
  return reason;
}

std::unique_ptr<HotspotNetwork> HotspotNetwork::Make(const Options& options, std::string* error) {
  // A function static, so the sweep runs once per process, before its first network is made.
  static const bool swept = (SweepLeftovers(), true);
  (void)swept;
  std::unique_ptr<HotspotNetwork> net(new HotspotNetwork());
  const std::string base = "vx" + std::to_string(::getpid()) + "-" + std::to_string(g_next++);
  net->server_ = base + "-srv";
  net->hotspot_ = base + "-hs";
  net->lan_ = base + "-lan";
  std::vector<std::vector<std::string>> steps = {
      {"ip", "netns", "add", net->server_},
      {"ip", "netns", "add", net->hotspot_},
      {"ip", "netns", "add", net->lan_},
      {"ip", "-n", net->server_, "link", "add", "hs0", "type", "veth", "peer", "name", "hs1",
       "netns", net->hotspot_},
      {"ip", "-n", net->server_, "link", "add", "lan0", "type", "veth", "peer", "name", "lan1",
       "netns", net->lan_},
      {"ip", "-n", net->server_, "addr", "add", "192.168.137.1/24", "dev", "hs0"},
      {"ip", "-n", net->server_, "addr", "add", "10.77.0.1/24", "dev", "lan0"},
      {"ip", "-n", net->lan_, "addr", "add", "10.77.0.2/24", "dev", "lan1"},
      {"ip", "-n", net->server_, "link", "set", "lo", "up"},
      {"ip", "-n", net->server_, "link", "set", "hs0", "up"},
      {"ip", "-n", net->server_, "link", "set", "lan0", "up"},
      {"ip", "-n", net->hotspot_, "link", "set", "lo", "up"},
      {"ip", "-n", net->hotspot_, "link", "set", "hs1", "up"},
      {"ip", "-n", net->lan_, "link", "set", "lo", "up"},
      {"ip", "-n", net->lan_, "link", "set", "lan1", "up"},
  };
  if (!options.hotspot_peer_address.empty()) {
    steps.push_back(
        {"ip", "-n", net->hotspot_, "addr", "add", options.hotspot_peer_address, "dev", "hs1"});
  }
  for (const auto& step : steps) {
    std::string out;
    if (RunCommand(step, &out) != 0) {
      *error = Joined(step) + ": " + out;
      return nullptr;  // the destructor removes what was made
    }
  }
  // A veth end has carrier only while its peer is up too, so the waiting starts after all the
  // steps have run.
  for (const auto& [ns, link] : {std::pair{net->server_, "hs0"}, std::pair{net->server_, "lan0"},
                                 std::pair{net->hotspot_, "hs1"}, std::pair{net->lan_, "lan1"}}) {
    if (!WaitForLinkUp(ns, link, std::chrono::seconds(30), error)) return nullptr;
  }
  // Interface indexes are per namespace; both of these are valid only inside the server namespace.
  net->hotspot_index_ = InterfaceIndex(net->server_, "hs0", error);
  if (net->hotspot_index_ == 0) return nullptr;
  net->lan_index_ = InterfaceIndex(net->server_, "lan0", error);
  if (net->lan_index_ == 0) return nullptr;
  return net;
}

HotspotNetwork::~HotspotNetwork() {
  // The veth pairs go with their namespaces.
  for (const std::string& ns : {server_, hotspot_, lan_}) {
    // The names are set before the first step runs, so after a partial failure this also tries
    // namespaces that were not made; those deletions fail and are ignored. Deleting only removes
    // the name while a process or socket still holds the namespace.
    if (!ns.empty()) RunCommand({"ip", "netns", "del", ns});
  }
}

int HotspotNetwork::RunIn(const std::string& ns, std::vector<std::string> argv,
                          std::string* output) {
  argv.insert(argv.begin(), {"ip", "netns", "exec", ns});
  return RunCommand(argv, output);
}

std::unique_ptr<NamespaceProcess> NamespaceProcess::Start(const std::string& ns,
                                                          std::vector<std::string> argv,
                                                          const std::string& output_file) {
  // `ip netns exec` enters the namespace and executes the program in its
  // own process, so the id is the program's.
  argv.insert(argv.begin(), {"ip", "netns", "exec", ns});
  pid_t pid = 0;
  // Success means that `ip` was started, not that the program was: if the program cannot be
  // executed, that shows as an exit code from Wait and a message in the output file.
  if (Spawn(argv, output_file, &pid) != 0) return nullptr;
  return std::unique_ptr<NamespaceProcess>(new NamespaceProcess(pid));
}

// Polls at least once, so a zero limit just asks whether it has ended. nullopt means still running
// or a failed waitpid; the latter is also what a call after the exit code was collected gets.
std::optional<int> NamespaceProcess::Wait(std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
    if (r < 0 || std::chrono::steady_clock::now() >= until) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

NamespaceProcess::~NamespaceProcess() {
  // Once reaped, the id may belong to another process, so it must not be signalled.
  if (reaped_) return;
  ::kill(pid_, SIGTERM);
  // Three seconds to end on SIGTERM; after that SIGKILL, which cannot be caught, lets the final
  // blocking wait finish.
  if (Wait(std::chrono::seconds(3))) return;
  ::kill(pid_, SIGKILL);
  int status = 0;
  ::waitpid(pid_, &status, 0);
}

std::unique_ptr<PeerSocket> PeerSocket::Open(const std::string& ns, const std::string& device,
                                             const std::string& address, std::uint16_t port) {
  namespace host = win::sim::host;
  int fd = -1;
  int wake = -1;
  if (host::OpenUdp(ns, &fd, &wake) != 0) return nullptr;
  // From here the object owns both descriptors, so the early return below closes them through the
  // destructor.
  std::unique_ptr<PeerSocket> peer(new PeerSocket(fd, wake));
  auto ip = win::sim::HostParseIpv4(address);
  // Address reuse has to be set before the bind to have an effect on it. Packet info is what lets
  // Receive report the address a datagram was sent to, which tells a broadcast from a unicast.
  if (!ip || host::SetBindToDevice(fd, device) != 0 || host::SetBroadcast(fd, true) != 0 ||
      host::SetReuseAddress(fd, true) != 0 || host::SetPacketInfo(fd, true) != 0 ||
      host::Bind(fd, {.ip = *ip, .port = port}) != 0) {
    return nullptr;
  }
  return peer;
}

bool PeerSocket::SetReceiveBuffer(int bytes) {
  // Past the host's cap as root, which the namespaces need anyway.
  return ::setsockopt(fd_, SOL_SOCKET, SO_RCVBUFFORCE, &bytes, sizeof bytes) == 0;
}

PeerSocket::~PeerSocket() {
  win::sim::host::CloseFd(fd_);
  win::sim::host::CloseFd(wake_);
}

bool PeerSocket::Send(const std::string& to, std::uint16_t port, const std::string& bytes) {
  auto ip = win::sim::HostParseIpv4(to);
  std::size_t sent = 0;
  // True only when the address parsed and the whole datagram was taken.
  return ip && win::sim::host::Send(fd_, bytes, {.ip = *ip, .port = port}, 0, {}, &sent) == 0 &&
         sent == bytes.size();
}

std::optional<PeerSocket::Received> PeerSocket::Receive(std::chrono::milliseconds limit) {
  // Larger than the biggest IPv4 UDP payload, 65507 bytes, so a datagram is not cut short.
  std::string buf(65536, '\0');
  win::sim::host::Received got;
  // Each nonzero result becomes nullopt, so the caller cannot tell one reason from another.
  if (win::sim::host::Receive(fd_, wake_, buf, static_cast<unsigned>(limit.count()), &got) != 0) {
    return std::nullopt;
  }
  buf.resize(got.size);
  return Received{.source = win::sim::HostIpv4Text(got.source.ip),
                  .source_port = got.source.port,
                  .destination = win::sim::HostIpv4Text(got.destination),
                  .bytes = std::move(buf)};
}

}  // namespace vx::testing
