// An instance started on the machine: its TUN adapter wins the best route
// of everything but the excluded prefixes, flows sent on the machine reach
// loopback services through "direct", "block" refuses, the selector sends
// new flows to its current member, and the totals count what moved.
// Close leaves no adapter or route.
#include <gtest/gtest.h>

#include "proxyengine/engine_machine.h"
#include "proxyengine/instance.h"
#include "support/loopback_services.h"
#include "support/sim_machine.h"
#include "win/iphlpapi.h"
#include "win/sim/sockets/sockets_testing.h"
#include "win/sockets/socket_helpers.h"
#include "win/wintun.h"

namespace vx::proxyengine {
namespace {

using win::testing::Endpoint;
using win::testing::NewSocket;
using win::testing::ReceiveAll;
using win::testing::ReceiveDatagram;
using win::testing::SendAll;
using win::testing::Socket;

// The route's final is the selector "proxy", so `final_member` decides where flows go by being the
// selector's default. It is spliced in between two raw string literals and must be one of the
// selector's members.
std::string Config(const std::string& final_member) {
  return R"({
    "inbounds": [{"type": "tun", "tag": "tun-in", "address": ["172.19.0.1/30"],
                  "auto_route": true, "route_exclude_address": ["203.0.113.0/24"]}],
    "outbounds": [
      {"type": "selector", "tag": "proxy", "outbounds": ["direct", "block"], "default": ")" +
         final_member + R"("},
      {"type": "direct", "tag": "direct"},
      {"type": "block", "tag": "block"}],
    "route": {"final": "proxy"}
  })";
}

// Asks twice, first for the size and then for the list. The match is returned by value, so it
// outlives the adapter; nullopt stands for a failed listing as well as for no such name.
std::optional<win::IP_ADAPTER_ADDRESSES> Adapter(std::string_view name) {
  win::ULONG size = 0;
  std::vector<win::IP_ADAPTER_ADDRESSES> list;
  win::GetAdaptersAddresses(win::AF_UNSPEC, 0, nullptr, &size);
  if (win::GetAdaptersAddresses(win::AF_UNSPEC, 0, &list, &size) != 0) return std::nullopt;
  for (const auto& a : list) {
    if (a.FriendlyName == name) return a;
  }
  return std::nullopt;
}

class TunDataPathTest : public vx::testing::SimMachineTest {
 protected:
  void SetUp() override {
    testing::MakeLaptopMachine();
    testing::DeclareOutsideUdp("216.239.35.0", 123, time_.port());
    testing::DeclareOutsideTcp("198.51.100.10", 80, echo_.port());
  }

  // Checks with EXPECT because ASSERT returns without a value and so cannot be used in a function
  // that returns one. The caller owns the running instance.
  std::unique_ptr<Instance> StartWith(const std::string& config) {
    auto options = ParseOptions(config);
    EXPECT_TRUE(options.ok()) << options.error().text();
    auto instance = Instance::Create(*options);
    EXPECT_TRUE(instance.ok()) << instance.error().text();
    Error err = (*instance)->Start();
    EXPECT_FALSE(err) << err.text();
    return std::move(*instance);
  }

  // The prefix makes a reply longer than its request, so upload and download totals differ and
  // cannot be mistaken for each other.
  vx::testing::UdpResponder time_{[](const std::string& d) { return "time:" + d; }};
  vx::testing::TcpEcho echo_;
};

TEST_F(TunDataPathTest, RoutesLeaveThroughTheTunExceptTheExcluded) {
  auto instance = StartWith(Config("direct"));
  auto tun = Adapter(kDefaultInterfaceName);
  ASSERT_TRUE(tun);
  EXPECT_EQ(tun->OperStatus, win::IfOperStatusUp);
  auto best = win::GetBestRoute2(nullptr, 0, nullptr, Endpoint({216, 239, 35, 0}, 0), 0);
  ASSERT_TRUE(best.ok());
  EXPECT_EQ(best.value.BestRoute.InterfaceIndex, tun->IfIndex);
  EXPECT_EQ(best.value.BestRoute.NextHop, Endpoint({172, 19, 0, 2}, 0));
  auto excluded = win::GetBestRoute2(nullptr, 0, nullptr, Endpoint({203, 0, 113, 9}, 0), 0);
  ASSERT_TRUE(excluded.ok());
  EXPECT_NE(excluded.value.BestRoute.InterfaceIndex, tun->IfIndex);

  EXPECT_FALSE(instance->Close());
  EXPECT_FALSE(Adapter(kDefaultInterfaceName));
  auto routes = win::GetIpForwardTable2(win::AF_INET);
  ASSERT_TRUE(routes.ok());
  // `tun` is a copy taken while the adapter existed, so its Luid can still be compared after
  // Close.
  for (const auto& r : routes.value->Table) EXPECT_NE(r.InterfaceLuid, tun->Luid);
  EXPECT_FALSE(instance->Close());  // twice is harmless
}

TEST_F(TunDataPathTest, FlowsReachLoopbackServicesThroughDirectAndAreCounted) {
  auto instance = StartWith(Config("direct"));
  Socket udp = NewSocket(win::SOCK_DGRAM);
  ASSERT_EQ(win::connect(udp.get(), Endpoint({216, 239, 35, 0}, 123)), 0u);
  ASSERT_EQ(SendAll(udp.get(), "ping"), 0u);
  EXPECT_EQ(ReceiveDatagram(udp.get()).first, "time:ping");

  const std::string payload = win::testing::Pattern(4 << 20);
  Socket tcp = NewSocket(win::SOCK_STREAM);
  ASSERT_EQ(win::connect(tcp.get(), Endpoint({198, 51, 100, 10}, 80)), 0u);
  // Sent from a second thread because the echo comes back meanwhile: 4 MiB sent before anything is
  // read could fill the buffers both ways and stall. The shutdown ends the sending half, which
  // lets the echo finish and ReceiveAll reach the end.
  std::jthread sender([&] {
    EXPECT_EQ(SendAll(tcp.get(), payload), 0u);
    EXPECT_EQ(win::shutdown(tcp.get(), win::SD_SEND), 0u);
  });
  auto [echoed, err] = ReceiveAll(tcp.get());
  sender.join();
  EXPECT_EQ(err, 0u);
  EXPECT_TRUE(echoed == payload) << echoed.size();
  EXPECT_EQ(echo_.accepted(), 1);
  EXPECT_EQ(time_.received(), 1);
  // The totals count what the flows carried, once the relays have counted
  // the last bytes they handed over.
  const std::int64_t up = static_cast<std::int64_t>(payload.size()) + 4;
  // "ping" is 4 bytes up and "time:ping" 9 down, so with the 4194304 echoed bytes the totals are
  // 4194308 and 4194313.
  const std::int64_t down = static_cast<std::int64_t>(payload.size()) + 9;
  // Past the deadline the loop just ends, and the checks below report the totals as they stand.
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while ((instance->totals().upload.load() != up || instance->totals().download.load() != down) &&
         std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(instance->totals().upload.load(), up);
  EXPECT_EQ(instance->totals().download.load(), down);
}

TEST_F(TunDataPathTest, BlockRefusesAndTheSelectorSwitchesNewFlows) {
  auto instance = StartWith(Config("block"));
  Socket refused = NewSocket(win::SOCK_STREAM);
  // The connect succeeds even under "block"; the refusal shows in a stream that ends without a
  // byte and an echo service that accepted nothing.
  ASSERT_EQ(win::connect(refused.get(), Endpoint({198, 51, 100, 10}, 80)), 0u);
  auto [nothing, err] = ReceiveAll(refused.get());
  EXPECT_TRUE(nothing.empty());
  EXPECT_EQ(echo_.accepted(), 0);

  auto* selector = dynamic_cast<SelectorOutbound*>(instance->FindOutbound("proxy"));
  ASSERT_NE(selector, nullptr);
  ASSERT_TRUE(selector->Select("direct"));
  Socket carried = NewSocket(win::SOCK_STREAM);
  // The same destination as the refused flow, so only the selector's choice can account for the
  // different outcome.
  ASSERT_EQ(win::connect(carried.get(), Endpoint({198, 51, 100, 10}, 80)), 0u);
  ASSERT_EQ(SendAll(carried.get(), "hello"), 0u);
  // Reads just the 5 bytes expected, as the flow stays open for the second exchange.
  EXPECT_EQ(ReceiveAll(carried.get(), 5).first, "hello");
  // Switching back leaves the flow on the member it began on.
  ASSERT_TRUE(selector->Select("block"));
  ASSERT_EQ(SendAll(carried.get(), "again"), 0u);
  EXPECT_EQ(ReceiveAll(carried.get(), 5).first, "again");
}

TEST_F(TunDataPathTest, StartErrorsAsTheDriverReadsThem) {
  // A TUN collision: a leftover adapter holds the name.
  auto leftover = win::WintunCreateAdapter(kDefaultInterfaceName, "old", nullptr);
  // Kept open until the failed start has been checked, so that the name is taken throughout.
  ASSERT_TRUE(leftover.ok());
  auto options = ParseOptions(Config("direct"));
  ASSERT_TRUE(options.ok());
  // The same address serves both instances: the first must let go of it for the second to start.
  const std::string api = "127.0.0.1:" + std::to_string(vx::testing::FreeLoopbackPort());
  options->clash_api = ClashApiOptions{.external_controller = api};
  auto instance = Instance::Create(*options);
  ASSERT_TRUE(instance.ok());
  Error err = (*instance)->Start();
  EXPECT_EQ(err.text(),
            "configure tun interface: create adapter: Cannot create a file when that file already "
            "exists.");
  EXPECT_FALSE((*instance)->Close());
  win::WintunCloseAdapter(leftover.value);
  EXPECT_FALSE(Adapter(kDefaultInterfaceName));
  // The listener went with the failed start: the port is free again.
  Options api_only;
  // With no TUN inbound configured, this start tests the listener's port without depending on an
  // adapter.
  api_only.clash_api = ClashApiOptions{.external_controller = api};
  auto next = Instance::Create(api_only);
  ASSERT_TRUE(next.ok());
  EXPECT_FALSE((*next)->Start());
}

TEST_F(TunDataPathTest, CreateRefusesWhatCannotCarryTraffic) {
  struct Case {
    const char* config;
    const char* text;
  };
  // Each config parses; it is Create that refuses it. The texts are compared as prefixes, so a
  // message may go on after them.
  const Case cases[] = {
      {R"({"inbounds": [{"type": "mixed", "tag": "m"}]})",
       "create inbound[m]: type mixed is not supported"},
      {R"({"outbounds": [{"type": "vmess", "tag": "v", "server": "1.2.3.4", "server_port": 1}]})",
       "create outbound[v]: type vmess is not supported"},
      {R"({"endpoints": [{"type": "wireguard", "tag": "wg"}]})",
       "create endpoint[wg]: type wireguard is not supported"},
      {R"({"experimental": {"clash_api": {"external_controller": "127.0.0.1:9090", "secret": "s"}}})",
       "create clash api: a secret is not supported"},
  };
  for (const Case& c : cases) {
    auto options = ParseOptions(c.config);
    ASSERT_TRUE(options.ok()) << options.error().text();
    auto instance = Instance::Create(*options);
    ASSERT_FALSE(instance.ok()) << c.config;
    EXPECT_TRUE(instance.error().text().starts_with(c.text)) << instance.error().text();
  }
  EXPECT_FALSE(Adapter(kDefaultInterfaceName));  // Create makes nothing
}

}  // namespace
}  // namespace vx::proxyengine
