// Real DHCP clients (busybox udhcpc, ISC dhclient) against the server, in
// namespaces the test makes: the server's holds the hotspot veth at
// 192.168.137.1/24 and a LAN veth, each client sits at the far end of one.
// The clients' scripts, leases and pid files live in the test's folder:
// they configure only their own namespace's interface, and write nothing
// else (no resolv.conf).
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "authority_fixture.h"
#include "base/strcat.h"
#include "support/netns.h"
#include "wifi/dhcp/dhcp_server.h"
#include "win/sim/sockets/sockets_testing.h"

namespace vx::wifi::testing {
namespace {

namespace stdfs = std::filesystem;

// Records each call as "<reason> ip=<address> router=<router> dns=<dns>"
// and sets the leased address on the client's interface, so a renewal can
// be sent from it.
constexpr const char* kUdhcpcScript = R"(#!/bin/sh
case "$1" in
  bound|renew)
    ip addr flush dev "$interface"
    ip addr add "$ip/24" dev "$interface"
    echo "$1 ip=$ip router=$router dns=$dns lease=$lease" >> $EVENTS ;;
  *) echo "$1" >> $EVENTS ;;
esac
)";
constexpr const char* kDhclientScript = R"(#!/bin/sh
case "$reason" in
  BOUND|RENEW|REBOOT|REBIND)
    ip addr flush dev "$interface"
    ip addr add "$new_ip_address/24" dev "$interface"
    echo "$reason ip=$new_ip_address router=$new_routers dns=$new_domain_name_servers" >> $EVENTS ;;
  *) echo "$reason" >> $EVENTS ;;
esac
)";

bool Have(const char* program) {
  for (const char* dir : {"/usr/bin/", "/usr/sbin/", "/bin/", "/sbin/"}) {
    if (::access((std::string(dir) + program).c_str(), X_OK) == 0) return true;
  }
  return false;
}

class RealClientsTest : public AuthorityTest {
 protected:
  void SetUp() override {
    if (auto why = vx::testing::NetnsUnavailable()) GTEST_SKIP() << *why;
    for (const char* program : {"busybox", "dhclient"}) {
      if (!Have(program)) GTEST_SKIP() << program << " is not installed (scripts/setup.sh)";
    }
    std::string error;
    net_ = vx::testing::HotspotNetwork::Make({.hotspot_peer_address = ""}, &error);
    ASSERT_NE(net_, nullptr) << error;
    ASSERT_TRUE(win::sim::UseHostSockets(net_->server()));
    DeclareSharedAccess(win::SERVICE_STOPPED);

    folder_ = stdfs::temp_directory_path() / ("vx-dhcp-clients-" + std::to_string(::getpid()));
    stdfs::create_directories(folder_);
    events_ = (folder_ / "events").string();
    Script("udhcpc.sh", kUdhcpcScript);
    Script("dhclient.sh", kDhclientScript);
    std::ofstream(folder_ / "dhclient.conf") << "";

    server_ = std::make_unique<DhcpServer>([](const Context&) -> Result<bool> { return false; },
                                           DhcpServerOptions{.limits = kPatient, .pool = Pool()});
    server_->callbacks().SetOnAck([this](const std::string& mac, bool first) {
      std::lock_guard lk(mu_);
      device_events_.push_back(first ? "ack first" : "ack again");
      (void)mac;
    });
    server_->callbacks().SetOnRelease([this](const std::string&) {
      std::lock_guard lk(mu_);
      device_events_.push_back("release");
    });
    ASSERT_FALSE(server_->PreflightContext(Context::Background()));
    ASSERT_FALSE(server_->Start(net_->hotspot_index()));
  }
  // The server's pool; a test of its own lease times says otherwise.
  virtual LeasePoolOptions Pool() const { return {}; }

  void TearDown() override {
    clients_.clear();
    if (HasFailure() && !folder_.empty()) {
      // What the clients said, for the failure's reader.
      for (const auto& entry : stdfs::directory_iterator(folder_)) {
        const std::string name = entry.path().filename().string();
        if (name != "events" && !name.ends_with(".out")) continue;
        std::ifstream in(entry.path());
        std::stringstream text;
        text << in.rdbuf();
        std::cerr << "--- " << name << "\n" << text.str();
      }
    }
    if (server_) {
      EXPECT_FALSE(server_->Close());
    }
    std::error_code ec;
    if (!folder_.empty()) stdfs::remove_all(folder_, ec);
    AuthorityTest::TearDown();
  }

  // The script with the events file written in: dhclient runs its script
  // with an environment of its own.
  void Script(const char* name, std::string text) {
    for (std::size_t at; (at = text.find("$EVENTS")) != std::string::npos;) {
      text.replace(at, 7, "'" + events_ + "'");
    }
    const stdfs::path p = folder_ / name;
    std::ofstream(p) << text;
    ::chmod(p.c_str(), 0755);
  }
  std::string Path(const char* name) const { return (folder_ / name).string(); }
  // Each client's output in a file of its own.
  std::string OutputPath() { return (folder_ / StrCat("client-", ++outputs_, ".out")).string(); }

  void Ready() {
    Error err =
        server_->FinalizeReady(Context::Background(), [](const Context&) { return Error(); });
    ASSERT_FALSE(err) << err.text();
  }

  // The events the client scripts recorded, once `line_prefix` shows up.
  std::vector<std::string> AwaitEvent(const std::string& line_prefix) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      std::vector<std::string> lines;
      std::ifstream in(events_);
      for (std::string l; std::getline(in, l);) lines.push_back(l);
      for (const auto& l : lines) {
        if (l.rfind(line_prefix, 0) == 0) return lines;
      }
      if (std::chrono::steady_clock::now() > until) {
        ADD_FAILURE() << "no \"" << line_prefix << "\" event";
        return lines;
      }
      std::this_thread::sleep_for(20ms);
    }
  }
  std::string EventLine(const std::string& prefix) {
    for (const auto& l : AwaitEvent(prefix)) {
      if (l.rfind(prefix, 0) == 0) return l;
    }
    return "";
  }
  static bool AwaitFileHolds(const std::string& path, const std::string& text) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      std::ifstream in(path);
      std::stringstream content;
      content << in.rdbuf();
      if (content.str().find(text) != std::string::npos) return true;
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(20ms);
    }
  }
  std::vector<std::string> DeviceEvents() {
    std::lock_guard lk(mu_);
    return device_events_;
  }
  void AwaitDeviceEvents(std::size_t n) {
    const auto until = std::chrono::steady_clock::now() + 30s;
    while (DeviceEvents().size() < n && std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_GE(DeviceEvents().size(), n);
  }

  // The device tracking saw a first acknowledgement, renewals (a client
  // that heard no answer in time asks again, and each answer counts), then
  // the release.
  void ExpectJoinedRenewedAndReleased() {
    const auto until = std::chrono::steady_clock::now() + 30s;
    std::vector<std::string> events;
    while (((events = DeviceEvents()).empty() || events.back() != "release") &&
           std::chrono::steady_clock::now() < until) {
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_GE(events.size(), 3u);
    EXPECT_EQ(events.front(), "ack first");
    EXPECT_EQ(events.back(), "release");
    for (std::size_t i = 1; i + 1 < events.size(); ++i) EXPECT_EQ(events[i], "ack again") << i;
  }

  vx::testing::NamespaceProcess* Client(const std::string& ns, std::vector<std::string> argv) {
    auto p = vx::testing::NamespaceProcess::Start(ns, std::move(argv), OutputPath());
    EXPECT_NE(p, nullptr);
    clients_.push_back(std::move(p));
    return clients_.back().get();
  }
  int RunClient(const std::string& ns, std::vector<std::string> argv) {
    auto p = vx::testing::NamespaceProcess::Start(ns, std::move(argv), OutputPath());
    if (!p) return -1000;
    return p->Wait(60s).value_or(-1001);
  }

  // What a lease must carry: an address of the pool, the router, the DNS.
  static void ExpectHotspotLease(const std::string& line) {
    const auto ip_at = line.find("ip=192.168.137.");
    ASSERT_NE(ip_at, std::string::npos) << line;
    const int octet = std::atoi(line.c_str() + ip_at + 15);
    EXPECT_GE(octet, 100) << line;
    EXPECT_LE(octet, 200) << line;
    EXPECT_NE(line.find("router=192.168.137.1"), std::string::npos) << line;
    EXPECT_NE(line.find("dns=8.8.8.8"), std::string::npos) << line;
  }

  std::unique_ptr<vx::testing::HotspotNetwork> net_;
  std::unique_ptr<DhcpServer> server_;
  std::vector<std::unique_ptr<vx::testing::NamespaceProcess>> clients_;
  stdfs::path folder_;
  std::string events_;
  int outputs_ = 0;
  std::mutex mu_;
  std::vector<std::string> device_events_;
};

TEST_F(RealClientsTest, UdhcpcLeasesRenewsAndReleases) {
  Ready();
  auto* udhcpc = Client(net_->hotspot(), {"busybox", "udhcpc", "-f", "-R", "-i", "hs1", "-s",
                                          Path("udhcpc.sh"), "-t", "10", "-T", "1", "-A", "1"});
  ASSERT_NE(udhcpc, nullptr);
  ExpectHotspotLease(EventLine("bound"));
  AwaitDeviceEvents(1);
  ::kill(udhcpc->pid(), SIGUSR1);  // renew now
  ExpectHotspotLease(EventLine("renew"));
  AwaitDeviceEvents(2);
  ::kill(udhcpc->pid(), SIGTERM);  // -R: release on the way out
  EXPECT_TRUE(udhcpc->Wait(30s).has_value());
  ExpectJoinedRenewedAndReleased();
}

TEST_F(RealClientsTest, DhclientLeasesRenewsAndReleases) {
  Ready();
  const std::vector<std::string> common = {
      "-sf", Path("dhclient.sh"),   "-lf", Path("leases"), "-pf", Path("dhclient.pid"),
      "-cf", Path("dhclient.conf"), "hs1"};
  auto args = [&](std::vector<std::string> front) {
    front.insert(front.end(), common.begin(), common.end());
    return front;
  };
  // In the foreground, so the test stops it by its id whatever happens.
  auto* first = Client(net_->hotspot(), args({"dhclient", "-d", "-1", "-v"}));
  ASSERT_NE(first, nullptr);
  ExpectHotspotLease(EventLine("BOUND"));
  AwaitDeviceEvents(1);
  // It writes its lease file around the time its script runs: stopped
  // before that, it would start over with a DISCOVER.
  ASSERT_TRUE(AwaitFileHolds(Path("leases"), "fixed-address 192.168.137."));
  clients_.clear();  // stopped; its lease stays in the lease file
  // Started again, it asks for the lease it holds.
  auto* second = Client(net_->hotspot(), args({"dhclient", "-d", "-1", "-v"}));
  ASSERT_NE(second, nullptr);
  ExpectHotspotLease(EventLine("REBOOT"));
  AwaitDeviceEvents(2);
  // Releases the lease and stops the running client.
  EXPECT_EQ(RunClient(net_->hotspot(), args({"dhclient", "-r", "-v"})), 0);
  ExpectJoinedRenewedAndReleased();
}

TEST_F(RealClientsTest, ALanClientGetsNothing) {
  Ready();
  EXPECT_NE(RunClient(net_->lan(), {"busybox", "udhcpc", "-f", "-q", "-n", "-i", "lan1", "-s",
                                    Path("udhcpc.sh"), "-t", "2", "-T", "1"}),
            0);
  EXPECT_EQ(server_->RequestsHandled(), 0u) << "dropped before the server saw them";
}

TEST_F(RealClientsTest, NothingIsAnsweredBeforeReady) {
  const std::vector<std::string> once = {
      "busybox", "udhcpc",          "-f", "-q", "-n", "-i", "hs1",
      "-s",      Path("udhcpc.sh"), "-t", "2",  "-T", "1"};
  EXPECT_NE(RunClient(net_->hotspot(), once), 0);
  EXPECT_GE(server_->RequestsHandled(), 1u) << "heard, and held back";
  EXPECT_TRUE(DeviceEvents().empty());
  Ready();
  EXPECT_EQ(RunClient(net_->hotspot(), once), 0);
  ExpectHotspotLease(EventLine("bound"));
}

// A pool lease far shorter than the hour a client used to be told: the
// client hears the pool's own lease and renews at half of it, long before
// the server could hand its address to a newcomer.
class RealClientsShortLeaseTest : public RealClientsTest {
 protected:
  // udhcpc takes any lease under 30 s for 30 s.
  static constexpr auto kLease = std::chrono::seconds(40);
  LeasePoolOptions Pool() const override { return {.lease_time = kLease}; }
};

TEST_F(RealClientsShortLeaseTest, UdhcpcRenewsAtHalfThePoolsLease) {
  Ready();
  auto* udhcpc = Client(net_->hotspot(), {"busybox", "udhcpc", "-f", "-i", "hs1", "-s",
                                          Path("udhcpc.sh"), "-t", "10", "-T", "1", "-A", "1"});
  ASSERT_NE(udhcpc, nullptr);
  const std::string bound = EventLine("bound");
  const auto bound_at = std::chrono::steady_clock::now();
  ExpectHotspotLease(bound);
  EXPECT_NE(bound.find(StrCat("lease=", kLease.count())), std::string::npos) << bound;
  const std::string renewed = EventLine("renew");
  const auto waited = std::chrono::steady_clock::now() - bound_at;
  ExpectHotspotLease(renewed);
  EXPECT_GE(waited, kLease / 2 - 2s);
  EXPECT_LE(waited, kLease / 2 + 5s);
}

}  // namespace
}  // namespace vx::wifi::testing
