// The program's DHCPv4 server for legacy hotspot clients: one per attempt
// that uses the bypass router. It leases 192.168.137.100-200, names the
// PC's hotspot address as router and 8.8.8.8 as DNS server, serves only
// while it holds UDP/67 against SharedAccess, answers only on the hotspot
// interface, and sends nothing before the data path behind it is proven.
//
// Its creator sets the device callbacks, then calls PreflightContext,
// StabilizeNetwork, Start and FinalizeReady; the teardown calls Deactivate
// and later Close. Each runs on the calling task. Once Close has begun,
// every other lifecycle call fails and takes nothing, so the port is never
// won again with nobody left to close it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "base/bounded_queue.h"
#include "base/context.h"
#include "base/error.h"
#include "wifi/dhcp/authority.h"
#include "wifi/dhcp/authority_limits.h"
#include "wifi/dhcp/device_callbacks.h"
#include "wifi/dhcp/dhcp_network.h"
#include "wifi/dhcp/dhcpv4_message.h"
#include "wifi/dhcp/dhcpv4_serve.h"
#include "wifi/dhcp/hotspot_port.h"
#include "wifi/dhcp/lease_pool.h"
#include "wifi/dhcp/network_stabilizer.h"
#include "wifi/dhcp/reply_gate.h"
#include "wifi/dhcp/throttled_line.h"

namespace vx::wifi {

struct DhcpServerOptions {
  AuthorityLimits limits;
  // Bounds the active-sharing inspection of the preflight.
  SteadyDuration sharing_inspection_limit = std::chrono::seconds(15);
  LeasePoolOptions pool;
  Dhcpv4ServeOptions serve;
  // The clock leases run on; empty: the steady clock.
  std::function<SteadyTime()> clock;
};

// What the serve task puts into `fatal`: its failure.
struct DhcpServeFailure {
  Error error;
};

// The request's client hardware address, cut to its length (at most 16),
// as lower-case hex pairs joined by ':'; "" for none.
std::string MacText(const Dhcpv4Message& request);

// Option 50 unless absent or 0.0.0.0, else ciaddr unless 0.0.0.0.
std::optional<Ipv4Bytes> RequestedIp(const Dhcpv4Message& request);

// An OFFER or ACK for `yiaddr` with the network's options and the lease
// the pool keeps: `lease_time` in whole seconds (1 s at least), renewal at
// half of it and rebinding at seven eighths, so a client asks again
// before the server lets its address go.
Result<Dhcpv4Message> BuildDhcpReply(const Dhcpv4Message& request, DhcpMessageType type,
                                     const Ipv4Bytes& yiaddr, const DhcpNetwork& network,
                                     SteadyDuration lease_time);

class DhcpServer {
 public:
  explicit DhcpServer(ActiveSharingCheck has_active_sharing, DhcpServerOptions options = {});
  // An unclosed server is closed.
  ~DhcpServer();
  DhcpServer(const DhcpServer&) = delete;
  DhcpServer& operator=(const DhcpServer&) = delete;

  DhcpDeviceCallbacks& callbacks() { return callbacks_; }

  // Wins the port authority and reserves the socket; bounded by the
  // authority's own limits, not by `ctx` (which bounds only the sharing
  // inspection). Once done, later calls succeed at once.
  Error PreflightContext(const Context& ctx);
  // Before Start: SharedAccess kept away while `configure` sets the bypass
  // router up and `barrier` proves it (in up to three rounds).
  Error StabilizeNetwork(const Context& ctx, const NetworkStep& configure,
                         const NetworkStep& barrier);
  // Ties the socket to the hotspot interface and starts serving; replies
  // stay held. A second Start fails.
  Error Start(std::uint32_t if_index);
  // The final checks, then the gate opens.
  Error FinalizeReady(const Context& ctx, const NetworkStep& verify);
  // Closes the gate and waits for the replies under way.
  void Deactivate();
  // Once: stops serving, releases the socket, gives the authority back and
  // closes `fatal`; later calls return the first result.
  Error Close();

  // The serve task's first failure; closed when the server closes.
  BoundedQueue<DhcpServeFailure>& fatal() { return fatal_; }

  std::optional<Ipv4Bytes> LeaseOf(const std::string& mac) const { return pool_.LeaseOf(mac); }
  // Requests dropped because every worker was busy and the queue full.
  std::size_t RequestsDropped() const;
  // Requests whose handling has finished, answered or not.
  std::size_t RequestsHandled() const { return handled_.load(); }
  // Requests dropped because they named no Ethernet address to key a
  // lease by.
  std::size_t NonEthernetDropped() const { return non_ethernet_.load(); }

 private:
  void Handle(PacketConn& conn, const UdpAddr& peer, const Dhcpv4Message& request);
  void SendNak(PacketConn& conn, const UdpAddr& peer, const Dhcpv4Message& request);
  void ServeTask(std::shared_ptr<Dhcpv4Server> server);
  SteadyTime Now() const;
  // Fails once Close has begun; the caller holds mu_.
  Error RefuseWhenClosing() const;
  // The request names this server in its server identifier.
  bool NamesThisServer(const Dhcpv4Message& request) const;

  const ActiveSharingCheck has_active_sharing_;
  const DhcpServerOptions options_;
  const DhcpNetwork network_;
  DhcpDeviceCallbacks callbacks_;
  LeasePool pool_;
  DhcpReplyGate gate_;
  BoundedQueue<DhcpServeFailure> fatal_{1};

  mutable std::mutex mu_;
  std::condition_variable preflight_cv_;
  bool closing_ = false;                   // guarded by mu_
  bool preflight_running_ = false;         // guarded by mu_
  DhcpAuthority auth_;                     // guarded by mu_
  std::shared_ptr<UdpSocket> reserve_;     // guarded by mu_
  std::shared_ptr<Dhcpv4Server> srv_;      // guarded by mu_
  bool started_ = false;                   // guarded by mu_
  std::jthread serve_task_;                // started by Start, joined by Close
  std::atomic<bool> closing_flag_{false};  // what the serve task reads
  std::atomic<std::size_t> handled_{0};
  std::atomic<std::size_t> non_ethernet_{0};
  ThrottledLine pool_spent_line_;
  ThrottledLine non_ethernet_line_;

  std::mutex close_mu_;
  bool close_done_ = false;  // guarded by close_mu_
  Error close_err_;          // guarded by close_mu_
};

}  // namespace vx::wifi
