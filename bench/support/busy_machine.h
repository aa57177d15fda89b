// A simulated machine shaped like a busy PC: 8 Ethernet adapters (each with
// its class entry, an address and a default route) and 1,000 routes more on
// the first, for the benchmarks of calls that read or change the network
// and registry state.
#pragma once

#include <string>
#include <vector>

#include "support/bench_machine.h"
#include "win/sim/network/network_testing.h"

namespace vx::bench {

class BusyMachine {
 public:
  static constexpr int kAdapters = 8;
  static constexpr int kRoutes = 1000;

  BusyMachine() : first_(Shape()) {}
  bool ok() const { return first_.index != 0; }
  // The first adapter, which holds the 1,000 routes.
  const win::sim::AdapterIdentity& first() const { return first_; }

 private:
  static win::sim::AdapterIdentity Shape() {
    win::sim::AdapterIdentity first;
    for (int i = 0; i < kAdapters; ++i) {
      win::sim::AdapterSpec spec;
      spec.friendly_name = "Ethernet " + std::to_string(i + 1);
      spec.physical_address = "00-1a-2b-3c-4d-" + std::to_string(10 + i);
      spec.addresses = {{.address = "10." + std::to_string(100 + i) + ".0.5", .prefix_length = 16}};
      spec.gateways = {"10." + std::to_string(100 + i) + ".0.1"};
      win::sim::AdapterIdentity id = win::sim::AddAdapter(spec);
      if (id.index == 0) return {};
      if (i == 0) first = id;
    }
    std::vector<win::sim::RouteSpec> routes;
    for (int i = 0; i < kRoutes; ++i) {
      routes.push_back({.destination = "172." + std::to_string(16 + i / 250) + "." +
                                       std::to_string(i % 250) + ".0/24",
                        .next_hop = "10.100.0.1",
                        .index = first.index,
                        .metric = static_cast<win::ULONG>(i % 7)});
    }
    if (win::sim::AddRoutes(routes) != 0) return {};
    return first;
  }

  SimMachine machine_;
  win::sim::AdapterIdentity first_;
};

}  // namespace vx::bench
