// The DHCP socket's world, over either backend: simulated sockets with
// scripted peers, or real sockets in namespaces the test makes. Either way
// the server side has a hotspot interface at 192.168.137.1/24 and a LAN
// interface at 10.77.0.1/24; a peer on each side sends from port 68 and
// sees what reaches its side.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>
#include <string>

#include "support/netns.h"
#include "support/sim_machine.h"
#include "win/sim/network/network_testing.h"
#include "win/sim/sockets/sockets_testing.h"

namespace vx::wifi::testing {

using namespace std::chrono_literals;

enum class Backend { kSimulated, kHost };

inline std::string BackendName(const ::testing::TestParamInfo<Backend>& info) {
  return info.param == Backend::kSimulated ? "Simulated" : "Host";
}

// What a peer saw arrive.
struct Seen {
  std::string source;
  std::uint16_t source_port = 0;
  std::string destination;
  std::string bytes;
};

inline constexpr const char* kHotspotPeer = "192.168.137.50";
inline constexpr const char* kLanPeer = "10.77.0.2";
// Reached from the server only by an interface named for the send: no
// route of the server's leads there. The hotspot peer holds it.
inline constexpr const char* kOffLinkOnHotspot = "192.168.99.9";

class PortWorld {
 public:
  // Skips the test (with the reason) when the host backend cannot run.
  void SetUp(Backend backend, const std::string& hotspot_peer_address = "192.168.137.50/24") {
    backend_ = backend;
    if (backend == Backend::kHost) {
      if (auto why = vx::testing::NetnsUnavailable()) GTEST_SKIP() << *why;
      std::string error;
      net_ =
          vx::testing::HotspotNetwork::Make({.hotspot_peer_address = hotspot_peer_address}, &error);
      ASSERT_NE(net_, nullptr) << error;
      ASSERT_EQ(
          net_->RunIn(net_->hotspot(), {"ip", "addr", "add", "192.168.99.9/32", "dev", "hs1"}), 0);
      ASSERT_TRUE(win::sim::UseHostSockets(net_->server()));
      hotspot_index_ = net_->hotspot_index();
      lan_index_ = net_->lan_index();
      hotspot_peer_ = vx::testing::PeerSocket::Open(net_->hotspot(), "hs1", "0.0.0.0", 68);
      lan_peer_ = vx::testing::PeerSocket::Open(net_->lan(), "lan1", "0.0.0.0", 68);
      ASSERT_NE(hotspot_peer_, nullptr);
      ASSERT_NE(lan_peer_, nullptr);
    } else {
      hotspot_index_ = win::sim::AddAdapter({.friendly_name = "Local Area Connection* 2",
                                             .description = "Hosted Network Virtual Adapter",
                                             .index = 21,
                                             .addresses = {{.address = "192.168.137.1"}}})
                           .index;
      lan_index_ =
          win::sim::AddAdapter(
              {.friendly_name = "Ethernet", .index = 7, .addresses = {{.address = "10.77.0.1"}}})
              .index;
      (void)win::sim::TakeSentDatagrams();
    }
  }

  Backend backend() const { return backend_; }
  unsigned hotspot_index() const { return hotspot_index_; }
  unsigned lan_index() const { return lan_index_; }
  vx::testing::HotspotNetwork* network() const { return net_.get(); }

  // A datagram from the hotspot peer (port 68) to `destination`:67;
  // whether it went.
  [[nodiscard]] bool FromHotspot(const std::string& bytes,
                                 const std::string& destination = "192.168.137.1") {
    if (backend_ == Backend::kHost) return hotspot_peer_->Send(destination, 67, bytes);
    return win::sim::DeliverDatagram({.source = kHotspotPeer,
                                      .destination = destination,
                                      .interface_index = hotspot_index_,
                                      .bytes = bytes});
  }
  // A datagram from the LAN peer to 10.77.0.1:67.
  [[nodiscard]] bool FromLan(const std::string& bytes) {
    if (backend_ == Backend::kHost) return lan_peer_->Send("10.77.0.1", 67, bytes);
    return win::sim::DeliverDatagram({.source = kLanPeer,
                                      .destination = "10.77.0.1",
                                      .interface_index = lan_index_,
                                      .bytes = bytes});
  }

  // What reached the hotspot side, or the LAN side, within `limit`.
  std::optional<Seen> OnHotspot(std::chrono::milliseconds limit = 10s) {
    return Arrival(/*hotspot=*/true, limit);
  }
  std::optional<Seen> OnLan(std::chrono::milliseconds limit = 10s) {
    return Arrival(/*hotspot=*/false, limit);
  }
  // The LAN peer's own marker, sent to itself through the LAN: what the
  // LAN side saw before it arrives came earlier.
  [[nodiscard]] bool MarkLan(const std::string& marker) {
    if (backend_ == Backend::kHost) return lan_peer_->Send(kLanPeer, 68, marker);
    lan_.push_back(
        {.source = kLanPeer, .source_port = 68, .destination = kLanPeer, .bytes = marker});
    return true;
  }

 private:
  std::optional<Seen> Arrival(bool hotspot, std::chrono::milliseconds limit) {
    if (backend_ == Backend::kHost) {
      auto got = (hotspot ? hotspot_peer_ : lan_peer_)->Receive(limit);
      if (!got) return std::nullopt;
      return Seen{got->source, got->source_port, got->destination, got->bytes};
    }
    std::deque<Seen>& mine = hotspot ? hotspot_ : lan_;
    const auto until = std::chrono::steady_clock::now() + limit;
    while (mine.empty()) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          until - std::chrono::steady_clock::now());
      if (left.count() <= 0) return std::nullopt;
      auto d = win::sim::TakeSentDatagram(left);
      if (!d) return std::nullopt;
      // The sides' wires: what left by the hotspot interface, and what
      // left by the LAN one.
      Seen seen{d->source, d->source_port, d->destination, d->bytes};
      if (d->interface_index == hotspot_index_) {
        hotspot_.push_back(seen);
      } else if (d->interface_index == lan_index_) {
        lan_.push_back(seen);
      } else {
        ADD_FAILURE() << "sent by interface " << d->interface_index;
      }
    }
    Seen out = mine.front();
    mine.pop_front();
    return out;
  }

  Backend backend_ = Backend::kSimulated;
  std::unique_ptr<vx::testing::HotspotNetwork> net_;
  std::unique_ptr<vx::testing::PeerSocket> hotspot_peer_;
  std::unique_ptr<vx::testing::PeerSocket> lan_peer_;
  unsigned hotspot_index_ = 0;
  unsigned lan_index_ = 0;
  std::deque<Seen> hotspot_;
  std::deque<Seen> lan_;
};

}  // namespace vx::wifi::testing
