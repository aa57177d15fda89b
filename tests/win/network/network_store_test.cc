// The network as one process stores it is what every process reads next,
// whatever changed: routes anywhere in the table, an adapter's settings or
// addresses, adapters coming, going or moving, pending adapters and the
// detection delay.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <functional>

#include "support/child_process.h"
#include "support/sim_machine.h"
#include "win/sim/core/session.h"
#include "win/sim/core/text.h"
#include "win/sim/network/ip_address.h"
#include "win/sim/network/network_state.h"
#include "win/sim/network/network_testing.h"

namespace vx::win::sim {
namespace {

// The session lives only inside this call, and the caller gets a plain copy of the state to edit
// without holding the machine's session open.
NetworkState Read() {
  Session s = OpenSession();
  NetworkState state;
  EXPECT_EQ(LoadNetwork(s.machine(), &state), "");
  return state;
}

// The whole state is written, not a change to it, so callers start from a fresh Read and edit
// that.
void Store(const NetworkState& state) {
  Session s = OpenSession();
  EXPECT_EQ(StoreNetwork(s.machine(), state), "");
}

// The parse results are dereferenced unchecked, so `destination` must be a well-formed prefix. The
// next hop is the same for all these routes, and later lookups have to name it.
RouteState Route(const NET_LUID& luid, const char* destination, ULONG metric) {
  return {.luid = luid,
          .destination = *ParsePrefix(destination),
          .next_hop = *ParseIp("192.168.1.1"),
          .metric = metric};
}

// The index must exist in `n`, since the lookup result is dereferenced unchecked. The reference
// leads into `n`, so edits through it change the state to be stored.
AdapterState& Adapter(NetworkState& n, NET_IFINDEX index) { return *FindAdapterByIndex(n, index); }

using NetworkStoreTest = vx::testing::SimMachineTest;

TEST_F(NetworkStoreTest, WhatOneProcessStoresIsWhatTheNextReads) {
  const Laptop laptop = MakeLaptop();
  const NET_LUID wifi = laptop.wifi.luid;
  struct Case {
    const char* what;
    std::function<void(NetworkState&)> edit;
  };
  // The cases build on each other: each one reads what the one before stored. Their order matters,
  // because later edits use routes and adapters that earlier ones left.
  const Case cases[] = {
      {"routes added at the end",
       [&](NetworkState& n) {
         for (const char* d : {"10.1.0.0/16", "10.2.0.0/16", "10.3.0.0/16"}) {
           n.routes.push_back(Route(wifi, d, 5));
         }
       }},
      {"a route added in the middle",
       [&](NetworkState& n) {
         // This needs at least two routes in the table, which the laptop and the case before
         // provide.
         n.routes.insert(n.routes.begin() + 2, Route(wifi, "10.9.0.0/16", 1));
       }},
      {"a route's metric changed",
       [&](NetworkState& n) {
         // The route comes from the first case, so moving this case before it would leave nothing
         // to find.
         FindRoute(n, wifi, *ParsePrefix("10.2.0.0/16"), *ParseIp("192.168.1.1"))->metric = 9;
       }},
      {"the first and the last route removed",
       [&](NetworkState& n) {
         // Both ends change in one store, so the routes in between all move up one place.
         n.routes.erase(n.routes.begin());
         n.routes.pop_back();
       }},
      {"an adapter's settings and an address's state",
       [&](NetworkState& n) {
         AdapterState& a = Adapter(n, laptop.ethernet.index);
         // The edits reach three levels: the adapter itself, its IPv4 settings and its first
         // address.
         a.friendly_name = "Ethernet 2";
         a.ipv4.metric = 40;
         a.unicast.front().dad_state = IpDadStateDeprecated;
       }},
      {"an address with its routes",
       [&](NetworkState& n) {
         ASSERT_EQ(
             AddUnicastAddress(n, wifi, {.address = *ParseIp("192.168.1.77"), .prefix_length = 24}),
             0u);
       }},
      {"an adapter added",
       [&](NetworkState& n) {
         AdapterState tap{.index = 30, .luid_index = 4, .friendly_name = "Tap"};
         tap.unicast.push_back({.address = *ParseIp("10.8.0.2"), .prefix_length = 24});
         AddAdapter(n, tap);
       }},
      {"the adapters in another order",
       [&](NetworkState& n) { std::reverse(n.adapters.begin(), n.adapters.end()); }},
      {"an adapter removed with its routes",
       [&](NetworkState& n) { RemoveAdapter(n, laptop.ethernet.luid); }},
      {"an adapter pending and the detection delay",
       [&](NetworkState& n) {
         n.pending.push_back(
             {.after_calls = 2, .adapter = {.index = 31, .friendly_name = "Later"}});
         n.dad_delay_ms = 5;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // `want` is both what gets stored and what both reads are compared with.
    NetworkState want = Read();
    c.edit(want);
    Store(want);
    EXPECT_EQ(Read(), want) << "as the storing process reads it";
    // The read before this runs with whatever this process still holds in memory. After the reset,
    // the next read can only rely on what was stored.
    ResetProcessState();
    EXPECT_EQ(Read(), want) << "as a fresh process reads it:\n" << NetworkStateText();
  }
}

// The adapters' texts as bytes: what a process reads.
std::string AdapterTexts(const NetworkState& n) {
  // Hex keeps bytes that are not valid text intact on their way through standard output, and the
  // commas and spaces cannot be mistaken for data.
  std::string out;
  for (const AdapterState& a : n.adapters) {
    out += Hex(a.friendly_name) + "," + Hex(a.description) + "," + Hex(a.dns_suffix) + " ";
  }
  return out;
}

VX_TEST_CHILD(print_adapter_texts) {
  // `puts` adds the line feed at which the parent's ReadLine stops.
  std::puts(AdapterTexts(Read()).c_str());
  return 0;
}

TEST_F(NetworkStoreTest, TextThatIsNotUtf8ReadsTheSameInTheWriterAndAnotherProcess) {
  const Laptop laptop = MakeLaptop();
  NetworkState n = Read();
  AdapterState& wifi = Adapter(n, laptop.wifi.index);
  // Three ways to break UTF-8: a byte that never occurs in it, a lead byte with nothing after it,
  // and the first two bytes of a three-byte character.
  wifi.friendly_name = "Wi\xff-Fi";
  wifi.description = "\xc3";
  wifi.dns_suffix = "home\xe2\x82";
  Store(n);
  // The expected text is read back after the store, not taken from `n`. The test asks that both
  // processes read the same, whatever the store does with such bytes.
  const std::string writer = AdapterTexts(Read());
  vx::testing::RunningChild reader("print_adapter_texts", {}, /*capture_output=*/true);
  EXPECT_EQ(reader.ReadLine(), writer);
  EXPECT_EQ(reader.Wait(), 0);
}

}  // namespace
}  // namespace vx::win::sim
