/*
 * Moves the same flows through the engine and through a peer reached directly, then compares
 * throughput, CPU and what is left behind. One rig, built on first use and shared by later runs,
 * holds the simulated machine, the pattern service, the peers and the started engine. RunPairs
 * runs two sides per iteration, one after the other; a side opens its flows, waits for the service
 * to accept them, drives them, closes them and waits for threads and descriptors to fall back. The
 * service's counters run on across sides, so a side works with differences and two sides must not
 * overlap.
 */
#include "flow_pairs.h"

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
#include <vector>

#include "pattern_flows.h"
#include "proxyengine/instance.h"
#include "support/bench_machine.h"
#include "support/proxy_peers.h"
#include "support/spread.h"
#include "win/sim/core/handle_table.h"
#include "win/sim/network/network_testing.h"
#include "win/sim/sockets/socket_object.h"
#include "win/sim/sockets/sockets_testing.h"
#include "win/winsock.h"

namespace vx::proxyengine::bench {
namespace {

using Clock = std::chrono::steady_clock;
using vx::testing::ProxyPeer;

// The method and password are written out again in the JSON configuration below; change both
// places together, or the engine and ss-server no longer agree.
constexpr const char* kMethod = "aes-256-gcm";
constexpr const char* kPassword = "bench";
constexpr std::chrono::seconds kFlowLimit{300};

// Lets the simulated machine reach a listener on the host's loopback under an outside address, so
// the engine's configuration can name ordinary remote servers.
void Declare(const std::string& address, std::uint16_t port, std::uint16_t loopback) {
  win::sim::DeclareOutsideService({.address = address,
                                   .port = port,
                                   .protocol = win::IPPROTO_TCP,
                                   .answered_by_port = loopback});
}

// One machine, service, set of peers and engine for the whole run.
struct Rig {
  vx::bench::SimMachine machine;
  PatternService service;
  ProxyPeer::Started socks = ProxyPeer::Microsocks();
  // Tinyproxy is given the service's port, so `service` has to be declared, and thus constructed,
  // before it.
  ProxyPeer::Started http = ProxyPeer::Tinyproxy({service.port()});
  ProxyPeer::Started ss = ProxyPeer::Shadowsocks(kMethod, kPassword);
  // Started in the constructor body because it needs the port of a running ss-server. Only the
  // host side goes through it; the engine speaks to ss-server itself.
  ProxyPeer::Started ss_local;
  std::unique_ptr<Instance> engine;
  SelectorOutbound* selector = nullptr;
  std::string error;
  std::uint32_t next_flow = 0;

  // Does not report failure by itself: the first step that fails leaves its text in `error` and
  // the rest is skipped, so callers must test `error` before using `engine` or `selector`.
  Rig() {
    if (!socks || !http || !ss) {
      error = socks.error + http.error + ss.error;
      return;
    }
    ss_local = ProxyPeer::ShadowsocksLocal(ss->port(), kMethod, kPassword);
    if (!ss_local) {
      error = ss_local.error;
      return;
    }
    win::sim::MakeLaptop();
    // The address that ConnectThroughEngine dials; the three below must match the servers named in
    // the configuration.
    Declare("198.51.100.20", 80, service.port());
    Declare("192.0.2.21", 1080, socks->port());
    Declare("192.0.2.31", 3128, http->port());
    Declare("192.0.2.41", 8388, ss->port());
    auto options = ParseOptions(R"({
      "inbounds": [{"type": "tun", "tag": "tun-in", "address": ["172.19.0.1/30"],
                    "auto_route": true}],
      "outbounds": [
        {"type": "selector", "tag": "proxy", "outbounds": ["direct", "socks", "http", "shadowsocks"]},
        {"type": "direct", "tag": "direct"},
        {"type": "socks", "tag": "socks", "server": "192.0.2.21", "server_port": 1080},
        {"type": "http", "tag": "http", "server": "192.0.2.31", "server_port": 3128},
        {"type": "shadowsocks", "tag": "shadowsocks", "server": "192.0.2.41", "server_port": 8388,
         "method": "aes-256-gcm", "password": "bench"}],
      "route": {"final": "proxy"}})");
    if (!options.ok()) {
      error = options.error().text();
      return;
    }
    auto created = Instance::Create(*options);
    if (!created.ok()) {
      error = created.error().text();
      return;
    }
    engine = std::move(*created);
    if (Error err = engine->Start()) {
      error = err.text();
      return;
    }
    // A borrowed pointer into the engine. The tag has to remain that of the selector in the
    // configuration, since RunSide switches members through it.
    selector = dynamic_cast<SelectorOutbound*>(engine->FindOutbound("proxy"));
  }
  // Closes the engine while the peers and the simulated machine still exist; the members are
  // destroyed only after this body.
  ~Rig() {
    if (engine) (void)engine->Close();
  }

  // The process whose port the host side dials and whose CPU is counted as `peer_cpu`. Null for
  // direct, which has no process between the driver and the service.
  const ProxyPeer* PeerOf(Member m) const {
    switch (m) {
      case Member::kDirect:
        return nullptr;
      case Member::kSocks:
        return socks.peer.get();
      case Member::kHttp:
        return http.peer.get();
      case Member::kShadowsocks:
        return ss_local.peer.get();
    }
    return nullptr;
  }
};

// A function-local static, so a setup failure is kept as well: each later benchmark finds the same
// error and skips.
Rig& TheRig() {
  static Rig rig;
  return rig;
}

// ss-local offers SOCKS5 to its clients, so the shadowsocks member shares the handshake of the
// socks one.
HostPeer HostPeerOf(Member m) {
  switch (m) {
    case Member::kDirect:
      return HostPeer::kNone;
    case Member::kSocks:
    case Member::kShadowsocks:
      return HostPeer::kSocks5;
    case Member::kHttp:
      return HostPeer::kHttpConnect;
  }
  return HostPeer::kNone;
}

// Indexed by the enum's value: the order must follow Member, and the tags must match those in the
// configuration.
const char* TagOf(Member m) {
  static const char* kTags[] = {"direct", "socks", "http", "shadowsocks"};
  return kTags[static_cast<int>(m)];
}

const char* PeerName(Member m) {
  static const char* kNames[] = {"loopback copy", "microsocks", "tinyproxy",
                                 "ss-local + ss-server"};
  return kNames[static_cast<int>(m)];
}

// The flows of one run, closed with it.
struct OpenFlows {
  // Plans hold plain descriptor numbers and own nothing; the two lists below do the closing, so
  // the plans must not be driven after this object is gone.
  std::vector<FlowPlan> plans;
  std::vector<int> host_fds;
  std::vector<win::SOCKET> sockets;
  ~OpenFlows() {
    for (int fd : host_fds) CloseHostFd(fd);
    for (win::SOCKET s : sockets) win::closesocket(s);
  }
};

// An application's connection through the TUN; its host descriptor is
// what the driver waits on (the application's own calls would only add
// the simulated machine's cost to both sides alike).
int ConnectThroughEngine(OpenFlows& open) {
  auto s = win::WSASocketW(win::AF_INET, win::SOCK_STREAM, 0, nullptr, 0, win::WSA_FLAG_OVERLAPPED);
  if (!s.ok()) return -1;
  // Recorded before connecting, so that a failed connect still gets its socket closed.
  open.sockets.push_back(s.value);
  if (win::connect(s.value, win::Ipv4SocketAddress({198, 51, 100, 20}, 80)) != 0) return -1;
  auto sock = win::sim::FindHandleAs<win::sim::SimSocket>(reinterpret_cast<win::HANDLE>(s.value));
  // The descriptor still belongs to the simulated socket. It must not go into `host_fds` too, or
  // it would be closed twice.
  return sock ? sock->fd() : -1;
}

// Samples the process every 100 ms while it lives; the largest of each.
class PeakSampler {
 public:
  PeakSampler() : peak_(SampleProcess()) {
    thread_ = std::jthread([this](std::stop_token stop) {
      std::mutex mu;
      std::condition_variable_any cv;
      std::unique_lock lock(mu);
      for (;;) {
        // The predicate is constantly false, so the wait ends on the timeout or on a stop request;
        // the latter wakes it at once, and Finish need not sit out the 100 ms.
        cv.wait_for(lock, stop, std::chrono::milliseconds(100), [] { return false; });
        if (stop.stop_requested()) return;
        Take();
      }
    });
  }
  ProcessSample Finish() {
    // Assigning an empty jthread requests the stop and joins the old thread, so `peak_` can then
    // be returned without the lock. The last Take covers the time since the latest tick.
    thread_ = {};
    Take();
    return peak_;
  }

 private:
  void Take() {
    const ProcessSample s = SampleProcess();
    std::lock_guard lock(mu_);
    // Each figure keeps its own maximum, so the three may come from different moments.
    peak_.rss_kib = std::max(peak_.rss_kib, s.rss_kib);
    peak_.threads = std::max(peak_.threads, s.threads);
    peak_.fds = std::max(peak_.fds, s.fds);
  }
  std::mutex mu_;
  ProcessSample peak_;
  // Declared last so that it is destroyed, and joined, before the mutex and the sample its thread
  // uses.
  std::jthread thread_;
};

struct Side {
  double seconds = 0;
  std::uint64_t bytes = 0;
  double self_cpu = 0;
  double peer_cpu = 0;
  double server_cpu = 0;  // ss-server's, on both sides of a shadowsocks pair
  ProcessSample base, idle, peak, after;
  std::string error;
};

// Runs one side, the engine's or the host's, and returns its figures. A flow that fails to open
// returns early with `error` set and most figures still zero, so callers look at `error` first.
Side RunSide(Rig& rig, const PairSpec& spec, bool engine) {
  Side side;
  side.base = SampleProcess();
  const std::uint64_t service_ok = rig.service.uploads_ok();
  const std::uint64_t service_bad = rig.service.uploads_bad();
  const ProxyPeer* peer = rig.PeerOf(spec.member);
  const std::uint64_t accepted = rig.service.accepted();
  {
    OpenFlows open;
    // Selected before any flow opens, so that the flows of this side go through the wanted member.
    if (engine) rig.selector->Select(TagOf(spec.member));
    const auto n = static_cast<std::uint64_t>(spec.flows);
    for (int i = 0; i < spec.flows; ++i) {
      int fd;
      if (engine) {
        fd = ConnectThroughEngine(open);
      } else {
        fd = ConnectOnHost(HostPeerOf(spec.member), peer != nullptr ? peer->port() : 0,
                           rig.service.port());
        if (fd >= 0) open.host_fds.push_back(fd);
      }
      if (fd < 0) {
        side.error = "a flow did not open";
        return side;
      }
      // Flow numbers continue from side to side. The shares are whole bytes: 1,073,741,824 over
      // 1,000 flows gives 1,073,741 each, and the remaining 824 are not sent.
      open.plans.push_back({fd, rig.next_flow++, spec.up / n, spec.down / n});
    }
    // Timed from when the flows reach the service: the engine dials its
    // side of a flow once the TUN has it, where the host's handshakes are
    // done when its connections open. A peer that dials only once the
    // first bytes come is given a second.
    const auto settle = Clock::now() + std::chrono::seconds(1);
    // Running out of time here is no error: the flows are driven anyway, and the rest of the
    // set-up then falls into the timed part.
    while (rig.service.accepted() - accepted < n && Clock::now() < settle) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (spec.memory) {
      // Then idle a second.
      std::this_thread::sleep_for(std::chrono::seconds(1));
      side.idle = SampleProcess();
    }
    const auto self0 = SelfCpu();
    // Without a peer, `self0` only fills the variable; `peer_cpu` then stays 0.
    const auto peer0 = peer != nullptr ? ProcessCpu(peer->pid()) : self0;
    const auto server0 = ProcessCpu(rig.ss->pid());
    PeakSampler sampler;
    const auto t0 = Clock::now();
    const FlowResults r = DriveFlows(open.plans, kFlowLimit);
    // Taken before the sampler is stopped, so joining its thread does not count as transfer time.
    side.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    side.peak = sampler.Finish();
    side.self_cpu = (SelfCpu() - self0).count();
    if (peer != nullptr) side.peer_cpu = (ProcessCpu(peer->pid()) - peer0).count();
    side.server_cpu = (ProcessCpu(rig.ss->pid()) - server0).count();
    side.bytes = r.bytes;
    if (r.ok != n || r.bad != 0) {
      side.error = std::to_string(r.bad) + " of " + std::to_string(n) + " downloads not exact";
    }
  }
  // The engine ends a flow's tasks once both its sides have closed.
  const auto until = Clock::now() + std::chrono::seconds(20);
  for (;;) {
    side.after = SampleProcess();
    // Resident memory is left out of the test, as an allocator may keep freed pages. After 20 s
    // the loop gives up without an error, and the last sample shows what remained.
    const bool back = side.after.threads <= side.base.threads && side.after.fds <= side.base.fds;
    if (back || Clock::now() > until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  // Checked only after the flows have closed and the wait is over. An earlier error is kept, since
  // it is nearer the cause.
  if (side.error.empty() && (rig.service.uploads_ok() - service_ok != std::uint64_t(spec.flows) ||
                             rig.service.uploads_bad() != service_bad)) {
    side.error = "an upload was not exact";
  }
  return side;
}

}  // namespace

void RunPairs(benchmark::State& state, const PairSpec& spec) {
  Rig& rig = TheRig();
  if (!rig.error.empty()) return state.SkipWithError(rig.error.c_str());
  const std::string load_before = vx::bench::LoadAverage();
  std::vector<double> ratio, engine_rate, peer_rate, cpu_ratio, server_cpu_ratio, all_cpu_ratio;
  double idle_kib = 0, busy_kib = 0;
  std::int64_t threads_left = 0, fds_left = 0, rss_left = 0;
  int pair = 0;
  for (auto _ : state) {
    // The first pair runs the host first, the second the engine first, and so on, so that drift on
    // the machine does not favour one side.
    const bool engine_first = pair++ % 2 == 1;
    Side first = RunSide(rig, spec, engine_first);
    Side second = RunSide(rig, spec, !engine_first);
    const Side& engine = engine_first ? first : second;
    const Side& peer = engine_first ? second : first;
    for (const Side* s : {&engine, &peer}) {
      if (!s->error.empty()) {
        const std::string why = (s == &engine ? "engine: " : "peer: ") + s->error;
        state.SkipWithError(why.c_str());
        return;
      }
    }
    // In decimal megabytes: 2,147,483,648 bytes in 2 s give about 1,074.
    const double engine_mbps = static_cast<double>(engine.bytes) / engine.seconds / 1e6;
    const double peer_mbps = static_cast<double>(peer.bytes) / peer.seconds / 1e6;
    engine_rate.push_back(engine_mbps);
    peer_rate.push_back(peer_mbps);
    ratio.push_back(engine_mbps / peer_mbps);
    // Everything either side's bytes cost: once the cores are all busy,
    // throughput follows this rather than any one stage.
    const double engine_all = engine.self_cpu + engine.peer_cpu + engine.server_cpu;
    const double peer_all = peer.self_cpu + peer.peer_cpu + peer.server_cpu;
    if (peer_all > 0 && engine.bytes > 0 && peer.bytes > 0) {
      all_cpu_ratio.push_back((engine_all / static_cast<double>(engine.bytes)) /
                              (peer_all / static_cast<double>(peer.bytes)));
    }
    if (spec.member == Member::kShadowsocks && peer.peer_cpu > 0) {
      // Both sides move the same bytes, so the CPU times divide directly. With 5 s of this process
      // in the engine's run, 2 s in the peer's and 2 s for ss-local, the ratio is 1.5.
      cpu_ratio.push_back((engine.self_cpu - peer.self_cpu) / peer.peer_cpu);
      if (peer.server_cpu > 0) server_cpu_ratio.push_back(engine.server_cpu / peer.server_cpu);
    }
    const double flows = spec.flows;
    if (spec.memory) {
      // The worst pair counts: growth of 64,000 KiB over 1,000 flows is 64 KiB each. As the
      // maximum starts at 0, shrinking memory shows as 0.
      idle_kib = std::max(idle_kib,
                          static_cast<double>(engine.idle.rss_kib - engine.base.rss_kib) / flows);
    }
    busy_kib =
        std::max(busy_kib, static_cast<double>(engine.peak.rss_kib - engine.base.rss_kib) / flows);
    threads_left = std::max(threads_left, engine.after.threads - engine.base.threads);
    fds_left = std::max(fds_left, engine.after.fds - engine.base.fds);
    rss_left = std::max(rss_left, engine.after.rss_kib - engine.base.rss_kib);
  }
  vx::bench::ReportSpread(state, "ratio", ratio);
  vx::bench::ReportSpread(state, "engine_MBps", engine_rate);
  vx::bench::ReportSpread(state, "peer_MBps", peer_rate);
  // Filled for shadowsocks only; for other members this vector and the next are empty.
  vx::bench::ReportSpread(state, "cpu_ratio", cpu_ratio);
  vx::bench::ReportSpread(state, "server_cpu_ratio", server_cpu_ratio);
  vx::bench::ReportSpread(state, "all_cpu_ratio", all_cpu_ratio);
  if (spec.memory) {
    state.counters["idle_KiB_per_flow"] = idle_kib;
    state.counters["busy_KiB_per_flow"] = busy_kib;
    state.counters["threads_left"] = static_cast<double>(threads_left);
    state.counters["fds_left"] = static_cast<double>(fds_left);
    state.counters["rss_left_KiB"] = static_cast<double>(rss_left);
  }
  state.SetLabel(std::string("engine ") + TagOf(spec.member) + " / " + PeerName(spec.member) +
                 ", load " + load_before + " .. " + vx::bench::LoadAverage());
}

}  // namespace vx::proxyengine::bench
