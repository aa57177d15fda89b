// How fast the engine relays a download, side by side with the same bytes
// fetched on the host: straight from the source (the loopback copy) and
// through each proxy peer reached directly. The engine's runs start at an
// application socket on the simulated machine, go through the TUN and the
// selector's member, and end at the same source.
//
//   build/bench/bench/vx_bench --benchmark_filter=Relay
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "host_transfers.h"
#include "proxyengine/instance.h"
#include "support/proxy_peers.h"
#include "telemetry/bench_support.h"
#include "win/sim/network/network_testing.h"
#include "win/sim/sockets/sockets_testing.h"
#include "win/winsock.h"

namespace vx::proxyengine::bench {
namespace {

using vx::testing::ProxyPeer;

constexpr std::uint64_t kBytes = std::uint64_t{1} << 30;
constexpr int kRuns = 3;

void Declare(const std::string& address, std::uint16_t port, int protocol, std::uint16_t loopback) {
  win::sim::DeclareOutsideService(
      {.address = address, .port = port, .protocol = protocol, .answered_by_port = loopback});
}

// One machine, source, set of peers and engine for the whole run.
struct Rig {
  telemetry::bench::BenchMachine machine;
  ByteSource source;
  ProxyPeer::Started socks = ProxyPeer::Microsocks();
  ProxyPeer::Started http = ProxyPeer::Tinyproxy({source.port()});
  ProxyPeer::Started ss = ProxyPeer::Shadowsocks("aes-256-gcm", "bench");
  std::unique_ptr<Instance> engine;
  SelectorOutbound* selector = nullptr;
  std::string error;

  Rig() {
    if (!socks || !http || !ss) {
      error = socks.error + http.error + ss.error;
      return;
    }
    win::sim::MakeLaptop();
    Declare("198.51.100.10", 80, win::IPPROTO_TCP, source.port());
    Declare("192.0.2.21", 1080, win::IPPROTO_TCP, socks->port());
    Declare("192.0.2.31", 3128, win::IPPROTO_TCP, http->port());
    Declare("192.0.2.41", 8388, win::IPPROTO_TCP, ss->port());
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
    selector = dynamic_cast<SelectorOutbound*>(engine->FindOutbound("proxy"));
  }
  ~Rig() {
    if (engine) (void)engine->Close();
  }
};

Rig& TheRig() {
  static Rig rig;
  return rig;
}

// A download by an application on the machine, through the TUN.
std::uint64_t FetchThroughEngine(std::uint64_t bytes) {
  auto s = win::WSASocketW(win::AF_INET, win::SOCK_STREAM, 0, nullptr, 0, win::WSA_FLAG_OVERLAPPED);
  if (!s.ok()) return 0;
  std::uint64_t got = 0;
  if (win::connect(s.value, win::Ipv4SocketAddress({198, 51, 100, 10}, 80)) == 0) {
    const std::string count = CountPrefix(bytes);
    auto sent = win::send(s.value, count.data(), static_cast<int>(count.size()), 0);
    std::vector<char> buf(256 * 1024);
    while (sent.error == 0 && got < bytes) {
      auto n = win::recv(s.value, buf.data(), static_cast<int>(buf.size()), 0);
      if (n.error != 0 || n.value == 0) break;
      got += static_cast<std::uint64_t>(n.value);
    }
  }
  win::closesocket(s.value);
  return got;
}

void Finish(benchmark::State& state, std::uint64_t moved, std::uint64_t want) {
  if (moved != want) state.SkipWithError("the transfer came short");
  state.SetBytesProcessed(static_cast<std::int64_t>(moved));
}

void BM_RelayHost(benchmark::State& state) {
  Rig& rig = TheRig();
  if (!rig.error.empty()) return state.SkipWithError(rig.error.c_str());
  const auto route = static_cast<HostRoute>(state.range(0));
  const std::uint16_t peer = route == HostRoute::kSocks5        ? rig.socks->port()
                             : route == HostRoute::kHttpConnect ? rig.http->port()
                                                                : 0;
  state.SetLabel(route == HostRoute::kDirect   ? "loopback copy"
                 : route == HostRoute::kSocks5 ? "microsocks reached directly"
                                               : "tinyproxy reached directly");
  std::uint64_t moved = 0;
  for (auto _ : state) moved += FetchOnHost(route, peer, rig.source.port(), kBytes);
  Finish(state, moved, kBytes * state.iterations());
}
BENCHMARK(BM_RelayHost)
    ->Arg(static_cast<int>(HostRoute::kDirect))
    ->Arg(static_cast<int>(HostRoute::kSocks5))
    ->Arg(static_cast<int>(HostRoute::kHttpConnect))
    ->Iterations(kRuns)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

void BM_RelayEngine(benchmark::State& state) {
  Rig& rig = TheRig();
  if (!rig.error.empty()) return state.SkipWithError(rig.error.c_str());
  static const char* kMembers[] = {"direct", "socks", "http", "shadowsocks"};
  const char* member = kMembers[state.range(0)];
  rig.selector->Select(member);
  state.SetLabel(std::string("engine through ") + member);
  std::uint64_t moved = 0;
  for (auto _ : state) moved += FetchThroughEngine(kBytes);
  Finish(state, moved, kBytes * state.iterations());
}
BENCHMARK(BM_RelayEngine)
    ->DenseRange(0, 3)
    ->Iterations(kRuns)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
}  // namespace vx::proxyengine::bench
