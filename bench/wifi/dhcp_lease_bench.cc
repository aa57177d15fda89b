// Leases per second of the DHCP server against dnsmasq, in one run, on the
// same namespaces and veth: each cycle is DISCOVER/OFFER/REQUEST/ACK for a
// new MAC, then a RELEASE, so the 101 addresses last. One client sends,
// with the broadcast flag set. Reported: leases per second, and the p50 and
// p99 reply latency (OFFER and ACK alike) in microseconds. Needs root.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "support/netns.h"
#include "wifi/dhcp/dhcp_server.h"
#include "wifi/dhcp/dhcpv4_message.h"
#include "win/services.h"
#include "win/sim/core/testing.h"
#include "win/sim/services/services_testing.h"
#include "win/sim/sockets/sockets_testing.h"

namespace vx::wifi::bench {
namespace {

using Clock = std::chrono::steady_clock;
namespace stdfs = std::filesystem;

// The namespaces and a machine of their own for the whole run, removed at
// exit.
struct World {
  std::unique_ptr<testing::HotspotNetwork> net;
  std::string machine;
  std::string error;

  World() {
    if (auto why = testing::NetnsUnavailable()) {
      error = *why;
      return;
    }
    net = testing::HotspotNetwork::Make({.hotspot_peer_address = ""}, &error);
    if (!net) return;
    machine = (stdfs::temp_directory_path() / "vx-bench-dhcp-XXXXXX").string();
    if (::mkdtemp(machine.data()) == nullptr) {
      error = "mkdtemp";
      net.reset();
      return;
    }
    (void)win::sim::CreateMachine(machine);
    ::setenv(win::sim::kMachineEnv, machine.c_str(), 1);
    win::sim::ResetProcessState();
    win::sim::SetService({.name = "SharedAccess", .state = win::SERVICE_STOPPED});
    win::sim::UseHostSockets(net->server());
  }
  ~World() {
    net.reset();
    std::error_code ec;
    if (!machine.empty()) stdfs::remove_all(machine, ec);
  }

  static World& Get() {
    static World w;
    return w;
  }
};

// The one client: a socket on the hotspot peer's veth, without an address.
class LeaseClient {
 public:
  explicit LeaseClient(const World& w)
      : socket_(testing::PeerSocket::Open(w.net->hotspot(), "hs1", "0.0.0.0", 68)) {}
  bool ok() const { return socket_ != nullptr; }

  // One cycle for the MAC numbered `n`; the two reply latencies, or
  // nothing when a reply did not come.
  std::optional<std::pair<Clock::duration, Clock::duration>> Cycle(std::uint32_t n) {
    Dhcpv4Message m;
    m.op = kBootRequest;
    m.htype = 1;
    m.hlen = 6;
    m.xid = n;
    m.flags = 0x8000;  // broadcast the reply
    const std::uint8_t mac[6] = {0x0a,
                                 0x1b,
                                 static_cast<std::uint8_t>(n >> 24),
                                 static_cast<std::uint8_t>(n >> 16),
                                 static_cast<std::uint8_t>(n >> 8),
                                 static_cast<std::uint8_t>(n)};
    std::copy(mac, mac + 6, m.chaddr.begin());
    m.SetOption(dhcp_option::kMessageType, {1});
    auto t0 = Clock::now();
    auto offer = Exchange(m, 2);
    if (!offer) return std::nullopt;
    auto offered = Clock::now() - t0;

    m.SetOption(dhcp_option::kMessageType, {3});
    m.SetOption(dhcp_option::kRequestedIpAddress, {offer->yiaddr.begin(), offer->yiaddr.end()});
    m.SetOption(dhcp_option::kServerIdentifier, {192, 168, 137, 1});
    t0 = Clock::now();
    auto ack = Exchange(m, 5);
    if (!ack) return std::nullopt;
    auto acked = Clock::now() - t0;

    Dhcpv4Message release = m;
    release.options.erase(dhcp_option::kRequestedIpAddress);
    release.SetOption(dhcp_option::kMessageType, {7});
    release.ciaddr = offer->yiaddr;
    release.flags = 0;
    Send(release);
    return std::pair(offered, acked);
  }

 private:
  void Send(const Dhcpv4Message& m) {
    auto bytes = SerializeDhcpv4(m);
    (void)socket_->Send("255.255.255.255", 67, std::string(bytes.begin(), bytes.end()));
  }
  // Sends and waits for the reply of `type` to this transaction.
  std::optional<Dhcpv4Message> Exchange(const Dhcpv4Message& m, std::uint8_t type) {
    Send(m);
    const auto until = Clock::now() + std::chrono::seconds(2);
    while (Clock::now() < until) {
      auto got = socket_->Receive(std::chrono::milliseconds(500));
      if (!got) continue;
      auto reply = ParseDhcpv4(
          std::span(reinterpret_cast<const std::uint8_t*>(got->bytes.data()), got->bytes.size()));
      if (reply.ok() && reply->xid == m.xid && reply->MessageType() == type) return *reply;
    }
    return std::nullopt;
  }

  std::unique_ptr<testing::PeerSocket> socket_;
};

void Report(benchmark::State& state, std::vector<Clock::duration>& latencies, std::int64_t leases) {
  if (latencies.empty()) return;
  std::sort(latencies.begin(), latencies.end());
  auto at = [&](double q) {
    auto i = static_cast<std::size_t>(q * static_cast<double>(latencies.size() - 1));
    return std::chrono::duration<double, std::micro>(latencies[i]).count();
  };
  state.counters["leases_per_s"] =
      benchmark::Counter(static_cast<double>(leases), benchmark::Counter::kIsRate);
  state.counters["p50_us"] = at(0.50);
  state.counters["p99_us"] = at(0.99);
}

void RunCycles(benchmark::State& state, LeaseClient& client, std::uint32_t first_mac) {
  std::vector<Clock::duration> latencies;
  std::int64_t leases = 0;
  std::uint32_t n = first_mac;
  for (auto _ : state) {
    auto r = client.Cycle(n++);
    if (!r) {
      state.SkipWithError("a reply did not come");
      break;
    }
    latencies.push_back(r->first);
    latencies.push_back(r->second);
    ++leases;
  }
  Report(state, latencies, leases);
}

void BM_DhcpServerLeases(benchmark::State& state) {
  World& w = World::Get();
  if (!w.net) {
    state.SkipWithError(w.error.c_str());
    return;
  }
  DhcpServer server([](const Context&) -> Result<bool> { return false; });
  if (server.PreflightContext(Context::Background()) || server.Start(w.net->hotspot_index()) ||
      server.FinalizeReady(Context::Background(), [](const Context&) { return Error(); })) {
    state.SkipWithError("the server did not come up");
    return;
  }
  LeaseClient client(w);
  if (!client.ok()) {
    state.SkipWithError("no client socket");
    return;
  }
  RunCycles(state, client, 0x10000000);
  (void)server.Close();
}

void BM_DnsmasqLeases(benchmark::State& state) {
  World& w = World::Get();
  if (!w.net) {
    state.SkipWithError(w.error.c_str());
    return;
  }
  const std::string folder = w.machine + "/dnsmasq";
  stdfs::create_directories(folder);
  auto dnsmasq = testing::NamespaceProcess::Start(
      w.net->server(),
      {"dnsmasq", "--keep-in-foreground", "--no-daemon", "--conf-file=/dev/null", "--port=0",
       "--user=root", "--interface=hs0", "--bind-interfaces", "--no-ping",
       "--dhcp-range=192.168.137.100,192.168.137.200,255.255.255.0,1h",
       "--dhcp-option=3,192.168.137.1", "--dhcp-option=6,8.8.8.8",
       "--dhcp-leasefile=" + folder + "/leases", "--pid-file=" + folder + "/pid"},
      folder + "/out");
  if (!dnsmasq) {
    state.SkipWithError("dnsmasq did not start");
    return;
  }
  LeaseClient client(w);
  if (!client.ok()) {
    state.SkipWithError("no client socket");
    return;
  }
  // Until it answers: it binds its port in its own time.
  bool up = false;
  for (int i = 0; i < 50 && !up; ++i) up = client.Cycle(0x0F000000 + i).has_value();
  if (!up) {
    state.SkipWithError("dnsmasq does not answer");
    return;
  }
  RunCycles(state, client, 0x20000000);
}

BENCHMARK(BM_DhcpServerLeases)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(BM_DnsmasqLeases)->Unit(benchmark::kMicrosecond)->MinTime(2.0)->UseRealTime();

}  // namespace
}  // namespace vx::wifi::bench
