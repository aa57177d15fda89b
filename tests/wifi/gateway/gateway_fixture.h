// Gateway mode's tests: a controller on a laptop whose Wi-Fi carries the
// default route of a private LAN, IPv6 default routes added and removed
// through the layer (each change notified), a network-change subscription
// the test drives by hand, and waits for the controller's events.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/mailbox.h"
#include "wifi/support/controller_fixture.h"
#include "win/iphlpapi.h"
#include "win/sim/network/ip_address.h"
#include "win/sim/network/network_testing.h"

namespace vx::wifi::testing {

inline constexpr win::NET_IFINDEX kLanIndex = 12;  // the laptop's Wi-Fi
inline constexpr const char* kIPv6Router = "fe80::1";

// Changes only when the test says so.
class DrivenChangeSubscription final : public winnet::NetworkChangeSubscription {
 public:
  explicit DrivenChangeSubscription(uint64_t generation = 0) : generation_(generation) {}
  winnet::NetworkChangeQueue Changes() override { return winnet::NetworkChangeQueue(box_); }
  Error Close() override {
    closed_ = true;
    return {};
  }
  uint64_t Generation() const override { return generation_; }

  // A change of generation `g` (the queue keeps only the newest).
  void Change(uint64_t g) {
    generation_ = std::max<uint64_t>(generation_, g);
    box_.Put(g);
  }
  // Waits, bounded, until the watcher took what was put.
  bool WaitTaken(std::chrono::milliseconds patience = std::chrono::seconds(20)) const {
    const auto until = SteadyClock::now() + patience;
    while (box_.HasValue()) {
      if (SteadyClock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
  }
  bool closed() const { return closed_; }

 private:
  Mailbox<uint64_t> box_;
  std::atomic<uint64_t> generation_;
  std::atomic<bool> closed_{false};
};

inline win::MIB_IPFORWARD_ROW2 IPv6DefaultRoute() {
  win::MIB_IPFORWARD_ROW2 row;
  win::InitializeIpForwardEntry(&row);
  row.InterfaceIndex = kLanIndex;
  row.DestinationPrefix = *win::sim::ParsePrefix("::/0");
  row.NextHop = *win::sim::ParseIp(kIPv6Router);
  row.Protocol = win::MIB_IPPROTO_NETMGMT;
  row.Loopback = 0;  // as a router's route is; a loopback one does not count
  return row;
}
inline void AddIPv6DefaultRoute() { ASSERT_EQ(win::CreateIpForwardEntry2(IPv6DefaultRoute()), 0u); }
inline void RemoveIPv6DefaultRoute() {
  ASSERT_EQ(win::DeleteIpForwardEntry2(IPv6DefaultRoute()), 0u);
}
// A change that leaves the IPv6 picture as it is.
inline void AddUnrelatedRoute(int n) {
  ASSERT_EQ(win::sim::AddRoute({.destination = "203.0.113." + std::to_string(n) + "/32",
                                .next_hop = "192.168.1.1",
                                .index = kLanIndex}),
            0u);
}

class GatewayTest : public ControllerTest {
 protected:
  void SetUp() override { laptop_ = win::sim::MakeLaptop(); }

  // A hotspot attempt with a physical Wi-Fi adapter that fails at
  // "hotspot_start", so the connect asks for the gateway fallback; the
  // watch's limits shortened; subscriptions counted.
  Options HotspotFailureOptions() {
    Options o = TestOptions();
    o.seams.steps.modern_hardware_probe = [](const Context&) {
      return ModernHardwareProbeResult{.physical_count = 1, .winrt_count = 1};
    };
    o.seams.steps.bring_up = [this](const Context&) {
      ControllerTestPeer::SetAttemptStep(*ctl_, "hotspot_start");
      return MakeError("Mobile Hotspot did not start");
    };
    o.seams.gateway_network_subscribe = [this](const Context& ctx) {
      ++subscriptions_;
      return winnet::SubscribeNetworkChanges(ctx);
    };
    o.seams.limits.gateway_ipv6_stop_wait = std::chrono::milliseconds(300);
    return o;
  }
  Controller& Start(Options o) {
    owned_ = Make(std::move(o));
    ctl_ = owned_.get();
    return *ctl_;
  }

  // The "gateway_ipv6_preflight" events, oldest first.
  std::vector<telemetry::Event> IPv6Events() const {
    return EventsOf(*ctl_, "gateway_ipv6_preflight");
  }
  // Waits, bounded, for at least `n` of them.
  std::vector<telemetry::Event> WaitIPv6Events(std::size_t n) const {
    const auto until = SteadyClock::now() + std::chrono::seconds(20);
    std::vector<telemetry::Event> got = IPv6Events();
    while (got.size() < n && SteadyClock::now() < until) {
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      got = IPv6Events();
    }
    return got;
  }
  // Waits, bounded, until no watcher is registered and its subscription
  // is closed.
  bool WaitWatcherGone() const {
    const auto until = SteadyClock::now() + std::chrono::seconds(20);
    while (ControllerTestPeer::IPv6Mark(*ctl_).watch_active ||
           win::sim::LiveChangeNotifications() > 0) {
      if (SteadyClock::now() >= until) return false;
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
  }

  win::sim::Laptop laptop_;
  std::unique_ptr<Controller> owned_;
  Controller* ctl_ = nullptr;
  std::atomic<int> subscriptions_{0};
};

// One event's words, for comparing in one line.
struct IPv6EventWords {
  std::string result;
  std::string code;
  uint64_t generation = 0;
  std::string ipv6_state;
  std::string wifi;
  std::string decision;
  bool recheck = false;
  friend bool operator==(const IPv6EventWords&, const IPv6EventWords&) = default;
};
inline IPv6EventWords WordsOf(const telemetry::Event& e) {
  return {e.result,
          e.error_code,
          e.extra.value("network_change_generation", uint64_t{0}),
          e.extra.value("gateway_ipv6_state", std::string()),
          e.extra.value("wifi_hardware", std::string()),
          e.extra.value("fallback_decision", std::string()),
          e.extra.value("auto_recheck", false)};
}
inline void PrintTo(const IPv6EventWords& w, std::ostream* os) {
  *os << "{" << w.result << " " << w.code << " gen " << w.generation << " " << w.ipv6_state << " "
      << w.wifi << " " << w.decision << (w.recheck ? " recheck" : "") << "}";
}

}  // namespace vx::wifi::testing
