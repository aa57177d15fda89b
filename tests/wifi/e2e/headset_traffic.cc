/*
 * Sends a known pattern from a station to an outside echo and compares what returns, giving an
 * empty string on success and otherwise a text that names the failing stage. TCP sends and
 * receives at the same time, while UDP finishes one datagram before sending the next.
 */
#include "headset_traffic.h"

#include <thread>

#include "base/strcat.h"
#include "e2e_world.h"
#include "win/sim/stations/stations_testing.h"
#include "win/sockets/socket_helpers.h"

namespace vx::wifi::e2e {
namespace {

using win::testing::Socket;

// The limit applies to a single receive, not to the whole exchange.
constexpr win::DWORD kReceiveLimitMs = 30'000;

}  // namespace

std::string TcpRoundTrip(const std::string& station, std::size_t bytes) {
  win::sim::StationFlow flow =
      win::sim::OpenStationFlow(station, win::IPPROTO_TCP, kOutsideHost, kOutsideTcpPort);
  if (flow.socket == win::INVALID_SOCKET) return "dropped: " + flow.dropped;
  Socket tcp(flow.socket);
  if (win::DWORD err = win::testing::SetReceiveTimeout(tcp, kReceiveLimitMs)) {
    return StrCat("SO_RCVTIMEO: ", err);
  }
  const std::string payload = win::testing::Pattern(bytes);
  win::DWORD sent = 0;
  // No half-close: the shadowsocks peer ends both directions on it.
  std::jthread sender([&] { sent = win::testing::SendAll(tcp.get(), payload); });
  auto [echoed, err] = win::testing::ReceiveAll(tcp.get(), payload.size());
  // The join makes it sound to read sent, which the other thread writes.
  sender.join();
  if (sent != 0) return StrCat("send: ", sent);
  if (err != 0) return StrCat("receive: ", err, " after ", echoed.size(), " bytes");
  if (echoed != payload) return StrCat("the echo differs (", echoed.size(), " bytes)");
  return "";
}

std::string UdpRoundTrip(const std::string& station, int datagrams) {
  win::sim::StationFlow flow =
      win::sim::OpenStationFlow(station, win::IPPROTO_UDP, kOutsideHost, kOutsideUdpPort);
  if (flow.socket == win::INVALID_SOCKET) return "dropped: " + flow.dropped;
  Socket udp(flow.socket);
  if (win::DWORD err = win::testing::SetReceiveTimeout(udp, kReceiveLimitMs)) {
    return StrCat("SO_RCVTIMEO: ", err);
  }
  for (int i = 0; i < datagrams; ++i) {
    // The seed changes with i, 7 and then 8, so a late copy of an earlier echo does not pass for
    // the current one.
    const std::string datagram = win::testing::Pattern(1200, static_cast<std::uint32_t>(i + 7));
    if (win::DWORD err = win::testing::SendAll(udp.get(), datagram)) {
      return StrCat("send ", i, ": ", err);
    }
    auto [echoed, err] = win::testing::ReceiveDatagram(udp.get());
    if (err != 0) return StrCat("receive ", i, ": ", err);
    if (echoed != datagram) return StrCat("datagram ", i, " differs");
  }
  return "";
}

}  // namespace vx::wifi::e2e
