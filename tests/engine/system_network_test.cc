// The engine's default resolver and loopback ports, through the Windows
// layer on the simulated machine: names from its outside table (and
// nothing else), ports of the host's loopback.
#include "engine/system_network.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/strcat.h"
#include "engine/prepare/endpoint_resolution.h"
#include "support/loopback_services.h"
#include "support/sim_machine.h"
#include "win/sim/core/testing.h"
#include "win/sim/sockets/sockets_testing.h"
#include "win/winsock.h"

namespace vx::engine {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// Runs the default resolver and the loopback port checks against a simulated Windows machine,
// where each test declares the outside names it needs and injects the faults it wants. Lookups are
// tried alone and then through ResolveEndpointSet, which turns the outbounds of a configuration
// into addresses with ports. The port tests set a real listener against a port nobody holds, and
// finish by waiting until no socket or lookup result is open, since a probe may outlast the call
// that began it.
class SystemNetworkTest : public testing::SimMachineTest {
 protected:
  // Until the sockets and lookup results a probe left behind are gone.
  static bool NothingLeftOpen() {
    // Polls every 5ms because the cleanup may happen on another thread. The 30s limit turns a leak
    // into a failed test instead of a hang.
    const SteadyTime until = SteadyClock::now() + 30s;
    while (win::sim::OpenSockets() != 0 || win::sim::OpenAddrInfoResults() != 0) {
      if (SteadyClock::now() > until) return false;
      std::this_thread::sleep_for(5ms);
    }
    return true;
  }
};

TEST_F(SystemNetworkTest, NamesResolveFromTheMachinesOutsideWorldOnly) {
  // A second declaration of the same name adds an address and does not replace the first. The
  // lookup must return both in this order.
  ASSERT_EQ(win::sim::DeclareOutsideName("proxy.example", "203.0.113.7"), 0u);
  ASSERT_EQ(win::sim::DeclareOutsideName("proxy.example", "203.0.113.8"), 0u);
  auto resolver = SystemEndpointResolver();

  LookupResult found = resolver->LookupNetIP(Context(), "ip", "proxy.example");
  ASSERT_FALSE(found.error) << found.error.text();
  EXPECT_THAT(found.addresses,
              ElementsAre(*IpAddress::Parse("203.0.113.7"), *IpAddress::Parse("203.0.113.8")));

  found = resolver->LookupNetIP(Context(), "ip", "localhost");
  EXPECT_THAT(found.addresses, ElementsAre(IpAddress::V4(127, 0, 0, 1)));

  found = resolver->LookupNetIP(Context(), "ip", "nowhere.example");
  EXPECT_TRUE(found.addresses.empty());
  EXPECT_EQ(found.error.text(), "lookup nowhere.example: No such host is known.");
  // The Win32 code must be kept in the error next to the readable text, so that callers can test
  // for the code and need not compare words.
  EXPECT_TRUE(IsWin32(found.error, win::WSAHOST_NOT_FOUND));
  // Exactly one name went unanswered, so the lookup of localhost did not fall through to the
  // outside table.
  EXPECT_THAT(win::sim::UnansweredOutside(), ElementsAre("name nowhere.example"));

  // proxy.example is declared and resolved above, so only the ended context can make this lookup
  // fail.
  auto [ended, cancel] = WithCancel(Context());
  cancel();
  found = resolver->LookupNetIP(ended, "ip", "proxy.example");
  EXPECT_TRUE(Is(found.error, ContextCanceled()));
  EXPECT_EQ(win::sim::OpenAddrInfoResults(), 0);
}

TEST_F(SystemNetworkTest, TheEndpointsOfAConfigurationResolveThroughIt) {
  ASSERT_EQ(win::sim::DeclareOutsideName("a.example", "198.51.100.2"), 0u);
  auto resolver = SystemEndpointResolver();
  // The two servers differ only in case and in the final dot. With the same port 443 they are one
  // endpoint, so the set has length 1 and not 2.
  ProxyConfigOutline config{
      .outbounds = {{.type = "vless", .server = "A.example.", .server_port = 443},
                    {.type = "trojan", .server = "a.example", .server_port = 443}}};
  Result<EndpointSet> set = ResolveEndpointSet(Context(), config, resolver.get());
  ASSERT_TRUE(set.ok()) << set.error().text();
  ASSERT_EQ(set->Len(), 1u);
  EXPECT_EQ(set->AddrPorts()[0], (AddrPort{*IpAddress::Parse("198.51.100.2"), 443}));

  // b.example is not declared. One name that fails to resolve fails the whole set, although
  // a.example would still resolve, and the error carries the type of the outbound at fault.
  config.outbounds.push_back({.type = "vmess", .server = "b.example", .server_port = 8443});
  set = ResolveEndpointSet(Context(), config, resolver.get());
  ASSERT_FALSE(set.ok());
  const EndpointPreparationError* e = As<EndpointPreparationError>(set.error());
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->code, kEndpointResolveFailed);
  EXPECT_EQ(e->outbound_type, "vmess");
}

TEST_F(SystemNetworkTest, APortIsInUseWhenSomethingOnTheLoopbackAcceptsIt) {
  auto ports = SystemLoopbackPorts();
  testing::TcpEcho listener;
  EXPECT_TRUE(ports->PortInUse(StrCat("127.0.0.1:", listener.port()), 500ms));
  EXPECT_TRUE(ports->PortInUse(StrCat("localhost:", listener.port()), 500ms));

  const uint16_t free_port = testing::FreeLoopbackPort();
  EXPECT_FALSE(ports->PortInUse(StrCat("127.0.0.1:", free_port), 500ms));
  // No port, a port that is no number, port 0 and a name that does not resolve: the answer is a
  // plain bool, so each of them reads as not in use.
  for (const char* bad : {"127.0.0.1", "127.0.0.1:x", "127.0.0.1:0", "nowhere.example:9090"}) {
    EXPECT_FALSE(ports->PortInUse(bad, 500ms)) << bad;
  }
  EXPECT_TRUE(NothingLeftOpen());
}

TEST_F(SystemNetworkTest, AConnectThatDoesNotCompleteWithinTheLimitReadsAsFree) {
  auto ports = SystemLoopbackPorts();
  testing::TcpEcho listener;
  const std::string address = StrCat("127.0.0.1:", listener.port());
  // Something does accept at this address, so without the held connect the answer would be true.
  // The false below therefore comes from the 50ms limit.
  win::sim::InjectFault({.function = "connect", .argument = address, .hold = true});

  const SteadyTime start = SteadyClock::now();
  EXPECT_FALSE(ports->PortInUse(address, 50ms));
  EXPECT_LT(SteadyClock::now() - start, 30s);
  // The connect is still held after PortInUse has returned: the caller stopped waiting, but the
  // call itself was not ended.
  ASSERT_TRUE(win::sim::WaitForHeldCalls("connect", 1, 30s));

  // The probe given up on finishes alone and closes its socket.
  win::sim::ReleaseHeldCalls("connect");
  EXPECT_TRUE(NothingLeftOpen());
}

TEST_F(SystemNetworkTest, AFreePortIsOneTheLoopbackPickedAndLetGoAgain) {
  auto ports = SystemLoopbackPorts();
  ReservedPort reserved = ports->ReserveFreePort(*IpAddress::Parse("127.0.0.1"));
  ASSERT_FALSE(reserved.listen_error) << reserved.listen_error.text();
  EXPECT_FALSE(reserved.release_error);
  ASSERT_NE(reserved.port, 0);
  // The reservation has already closed its listener, so the number is only a pick and nothing
  // accepts connections there.
  EXPECT_FALSE(ports->PortInUse(StrCat("127.0.0.1:", reserved.port), 500ms));

  ReservedPort v6 = ports->ReserveFreePort(*IpAddress::Parse("::1"));
  EXPECT_EQ(v6.listen_error.code(), "ports_unavailable");
  // Port 0 in the argument asks the system to choose, so this fault meets the bind of a
  // reservation. Its code must still be found inside listen_error, and port must stay 0.
  win::sim::InjectFault({.function = "bind", .argument = "127.0.0.1:0", .error = 10048});
  ReservedPort refused = ports->ReserveFreePort(*IpAddress::Parse("127.0.0.1"));
  EXPECT_EQ(FindWin32(refused.listen_error), 10048u) << refused.listen_error.text();
  EXPECT_EQ(refused.port, 0);
  EXPECT_TRUE(NothingLeftOpen());
}

}  // namespace
}  // namespace vx::engine
