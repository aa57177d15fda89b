// Leases per second of the DHCP server against dnsmasq on the same
// namespaces and veth, with 1 and with 16 clients at once: each cycle is
// DISCOVER/OFFER/REQUEST/ACK for a new MAC, then a RELEASE, so the 101
// addresses last; replies are broadcast. Each iteration runs our server
// and dnsmasq with --leasefile-ro (leases in memory, as ours are: the
// like-for-like peer) for the same time, the order alternated; dnsmasq
// writing its lease file after every change runs beside, for reference.
// Reported: the ratio ours / dnsmasq --leasefile-ro (min, median, max over
// the iterations), each one's leases per second, p50 and p99 reply
// latency (OFFER and ACK alike, microseconds), NAKs for valid requests and
// replies that never came. Needs root; the machine's load average is in
// the label.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/netns.h"
#include "support/spread.h"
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

// One client: a socket on the hotspot peer's veth, without an address.
// Several clients share port 68, each sees every broadcast reply and takes
// only those of its own transactions.
class LeaseClient {
 public:
  explicit LeaseClient(const World& w)
      : socket_(testing::PeerSocket::Open(w.net->hotspot(), "hs1", "0.0.0.0", 68)) {
    // Every client sees every broadcast reply: with the host's default
    // room, a client the loaded machine left waiting lost its own reply
    // among the others', the faster the server the more often.
    if (socket_ && !socket_->SetReceiveBuffer(8 << 20)) socket_.reset();
  }
  bool ok() const { return socket_ != nullptr; }

  enum class Outcome { kLeased, kNak, kLost };
  struct CycleResult {
    Outcome outcome = Outcome::kLost;
    Clock::duration offered{}, acked{};  // the two reply latencies
  };

  // One cycle for the MAC numbered `n`.
  CycleResult Cycle(std::uint32_t n) {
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
    CycleResult r;
    auto t0 = Clock::now();
    auto offer = Exchange(m, 2);
    if (!offer) return r;
    if (offer->MessageType() == kNak) return {.outcome = Outcome::kNak};
    r.offered = Clock::now() - t0;

    m.SetOption(dhcp_option::kMessageType, {3});
    m.SetOption(dhcp_option::kRequestedIpAddress, {offer->yiaddr.begin(), offer->yiaddr.end()});
    m.SetOption(dhcp_option::kServerIdentifier, {192, 168, 137, 1});
    t0 = Clock::now();
    auto ack = Exchange(m, 5);
    if (!ack) return r;
    if (ack->MessageType() == kNak) return {.outcome = Outcome::kNak};
    r.acked = Clock::now() - t0;

    Dhcpv4Message release = m;
    release.options.erase(dhcp_option::kRequestedIpAddress);
    release.SetOption(dhcp_option::kMessageType, {7});
    release.ciaddr = offer->yiaddr;
    release.flags = 0;
    Send(release);
    r.outcome = Outcome::kLeased;
    return r;
  }

 private:
  static constexpr std::uint8_t kNak = 6;

  void Send(const Dhcpv4Message& m) {
    auto bytes = SerializeDhcpv4(m);
    (void)socket_->Send("255.255.255.255", 67, std::string(bytes.begin(), bytes.end()));
  }
  // Sends and waits for the reply of `type` to this transaction, or a NAK.
  std::optional<Dhcpv4Message> Exchange(const Dhcpv4Message& m, std::uint8_t type) {
    Send(m);
    const auto until = Clock::now() + std::chrono::seconds(1);
    while (Clock::now() < until) {
      auto got = socket_->Receive(std::chrono::milliseconds(200));
      if (!got) continue;
      auto reply = ParseDhcpv4(
          std::span(reinterpret_cast<const std::uint8_t*>(got->bytes.data()), got->bytes.size()));
      if (!reply.ok() || reply->xid != m.xid) continue;
      if (reply->MessageType() == type || reply->MessageType() == kNak) return *reply;
    }
    return std::nullopt;
  }

  std::unique_ptr<testing::PeerSocket> socket_;
};

// What one server did for a while.
struct Tally {
  std::vector<Clock::duration> latencies;
  std::int64_t leases = 0, naks = 0, lost = 0;
  double seconds = 0;
  double rate() const { return seconds > 0 ? static_cast<double>(leases) / seconds : 0; }
  void Add(const Tally& o) {
    latencies.insert(latencies.end(), o.latencies.begin(), o.latencies.end());
    leases += o.leases;
    naks += o.naks;
    lost += o.lost;
    seconds += o.seconds;
  }
};

// MACs are never reused within a run.
std::atomic<std::uint32_t> next_mac{0x10000000};

constexpr auto kSpan = std::chrono::milliseconds(1500);

// `clients` clients cycling at once for kSpan.
std::optional<Tally> RunClients(const World& w, int clients) {
  std::vector<std::unique_ptr<LeaseClient>> all;
  for (int i = 0; i < clients; ++i) {
    all.push_back(std::make_unique<LeaseClient>(w));
    if (!all.back()->ok()) return std::nullopt;
  }
  std::vector<Tally> tallies(static_cast<std::size_t>(clients));
  const auto t0 = Clock::now();
  const auto until = t0 + kSpan;
  {
    std::vector<std::jthread> threads;
    for (int i = 0; i < clients; ++i) {
      threads.emplace_back([&, i] {
        Tally& t = tallies[static_cast<std::size_t>(i)];
        while (Clock::now() < until) {
          auto r = all[static_cast<std::size_t>(i)]->Cycle(next_mac++);
          switch (r.outcome) {
            case LeaseClient::Outcome::kLeased:
              t.latencies.push_back(r.offered);
              t.latencies.push_back(r.acked);
              ++t.leases;
              break;
            case LeaseClient::Outcome::kNak:
              ++t.naks;
              break;
            case LeaseClient::Outcome::kLost:
              ++t.lost;
              break;
          }
        }
      });
    }
  }
  Tally sum;
  for (const Tally& t : tallies) sum.Add(t);
  sum.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  return sum;
}

enum class Peer { kOurs, kDnsmasqReadOnly, kDnsmasqFile };

std::optional<Tally> RunOurs(const World& w, int clients, std::string* error) {
  DhcpServer server([](const Context&) -> Result<bool> { return false; });
  if (server.PreflightContext(Context::Background()) || server.Start(w.net->hotspot_index()) ||
      server.FinalizeReady(Context::Background(), [](const Context&) { return Error(); })) {
    *error = "the server did not come up";
    return std::nullopt;
  }
  auto tally = RunClients(w, clients);
  (void)server.Close();
  if (!tally) *error = "no client socket";
  return tally;
}

std::optional<Tally> RunDnsmasq(const World& w, int clients, bool lease_file, std::string* error) {
  const std::string folder = w.machine + "/dnsmasq";
  stdfs::create_directories(folder);
  stdfs::remove(folder + "/leases");
  std::vector<std::string> argv = {"dnsmasq",
                                   "--keep-in-foreground",
                                   "--no-daemon",
                                   "--conf-file=/dev/null",
                                   "--port=0",
                                   "--user=root",
                                   "--interface=hs0",
                                   "--bind-interfaces",
                                   "--no-ping",
                                   "--dhcp-range=192.168.137.100,192.168.137.200,255.255.255.0,1h",
                                   "--dhcp-option=3,192.168.137.1",
                                   "--dhcp-option=6,8.8.8.8",
                                   "--pid-file=" + folder + "/pid"};
  argv.push_back(lease_file ? "--dhcp-leasefile=" + folder + "/leases" : "--leasefile-ro");
  auto dnsmasq = testing::NamespaceProcess::Start(w.net->server(), argv, folder + "/out");
  if (!dnsmasq) {
    *error = "dnsmasq did not start";
    return std::nullopt;
  }
  {
    // Until it answers: it binds its port in its own time.
    LeaseClient client(w);
    bool up = false;
    for (int i = 0; i < 50 && client.ok() && !up; ++i) {
      up = client.Cycle(next_mac++).outcome == LeaseClient::Outcome::kLeased;
    }
    if (!up) {
      *error = "dnsmasq does not answer";
      return std::nullopt;
    }
  }
  auto tally = RunClients(w, clients);
  if (!tally) *error = "no client socket";
  return tally;
}

std::optional<Tally> RunPeer(const World& w, Peer peer, int clients, std::string* error) {
  switch (peer) {
    case Peer::kOurs:
      return RunOurs(w, clients, error);
    case Peer::kDnsmasqReadOnly:
      return RunDnsmasq(w, clients, false, error);
    case Peer::kDnsmasqFile:
      return RunDnsmasq(w, clients, true, error);
  }
  return std::nullopt;
}

double Quantile(std::vector<Clock::duration> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  auto i = static_cast<std::size_t>(q * static_cast<double>(v.size() - 1));
  return std::chrono::duration<double, std::micro>(v[i]).count();
}

void BM_DhcpLeases(benchmark::State& state) {
  World& w = World::Get();
  if (!w.net) {
    state.SkipWithError(w.error.c_str());
    return;
  }
  const int clients = static_cast<int>(state.range(0));
  const std::string load_before = vx::bench::LoadAverage();
  Tally totals[3];
  std::vector<double> ratios, rates[3];
  int pair = 0;
  for (auto _ : state) {
    const bool ours_first = pair++ % 2 == 0;
    const Peer order[] = {ours_first ? Peer::kOurs : Peer::kDnsmasqReadOnly,
                          ours_first ? Peer::kDnsmasqReadOnly : Peer::kOurs, Peer::kDnsmasqFile};
    Tally got[3];
    for (Peer p : order) {
      std::string error;
      auto t = RunPeer(w, p, clients, &error);
      if (!t) {
        state.SkipWithError(error.c_str());
        return;
      }
      got[static_cast<int>(p)] = *t;
    }
    for (int i = 0; i < 3; ++i) {
      rates[i].push_back(got[i].rate());
      totals[i].Add(got[i]);
    }
    ratios.push_back(got[0].rate() / got[1].rate());
  }
  if (ratios.empty()) return;
  vx::bench::ReportSpread(state, "ratio", ratios);
  const char* names[] = {"ours", "ro", "file"};
  for (int i = 0; i < 3; ++i) {
    const std::string n = names[i];
    state.counters[n + "_leases_per_s"] = vx::bench::Median(rates[i]);
    state.counters[n + "_p50_us"] = Quantile(totals[i].latencies, 0.50);
    state.counters[n + "_p99_us"] = Quantile(totals[i].latencies, 0.99);
    state.counters[n + "_naks"] = static_cast<double>(totals[i].naks);
    state.counters[n + "_lost"] = static_cast<double>(totals[i].lost);
  }
  state.SetLabel("ours / dnsmasq --leasefile-ro (file: dnsmasq with its lease file), load " +
                 load_before + " .. " + vx::bench::LoadAverage());
}
BENCHMARK(BM_DhcpLeases)
    ->ArgName("clients")
    ->Arg(1)
    ->Arg(16)
    ->Iterations(5)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

}  // namespace
}  // namespace vx::wifi::bench
