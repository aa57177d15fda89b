/*
 * Plays the client side of DHCP for a simulated station and gives the station the address it wins.
 * A DISCOVER goes out first, the REQUEST is built from the offer, and the ACK fills the returned
 * lease. Both round trips use one helper, which hands a datagram to the simulated sockets and then
 * watches what the server sends until an answer with the same transaction id appears. Errors from
 * either round trip carry the name of the message that failed.
 */
#include "headset_lease.h"

#include <bit>
#include <chrono>
#include <random>

#include "base/ip_address.h"
#include "base/strcat.h"
#include "wifi/controller/options.h"
#include "wifi/dhcp/dhcpv4_message.h"
#include "win/sim/sockets/sockets_testing.h"
#include "win/sim/stations/stations_testing.h"
#include "winnet/adapter.h"

namespace vx::wifi::e2e {
namespace {

using namespace std::chrono_literals;

// An option the server left out becomes an empty string, not an error, so a caller can check for
// it in the lease.
std::string Dotted(const std::optional<Ipv4Bytes>& a) {
  return a ? IpAddress::V4(*a).ToString() : "";
}

// One request from 0.0.0.0:68 to the broadcast address on the hotspot, and
// the server's answer to it.
Result<Dhcpv4Message> Exchange(const Dhcpv4Message& request, std::uint32_t hotspot_index,
                               DhcpMessageType want) {
  const std::vector<std::uint8_t> bytes = SerializeDhcpv4(request);
  if (!win::sim::DeliverDatagram({.source = "0.0.0.0",
                                  .source_port = 68,
                                  .destination = "255.255.255.255",
                                  .destination_port = 67,
                                  .interface_index = hotspot_index,
                                  .bytes = std::string(bytes.begin(), bytes.end())})) {
    return MakeError("no socket of this process took the request on port 67");
  }
  // The deadline is checked between waits of up to 1 s, so a wait begun just before 15 s can end
  // close to 16 s.
  const auto until = std::chrono::steady_clock::now() + 15s;
  while (std::chrono::steady_clock::now() < until) {
    auto sent = win::sim::TakeSentDatagram(1s);
    if (!sent || sent->destination_port != 68) continue;
    auto reply = ParseDhcpv4(
        std::span(reinterpret_cast<const std::uint8_t*>(sent->bytes.data()), sent->bytes.size()));
    // Unreadable datagrams and answers to other transactions are passed over, and the wait goes
    // on.
    if (!reply.ok() || reply->xid != request.xid) continue;
    // An answer to this request with the wrong type ends the wait at once, so a refusal is
    // reported by name instead of as a timeout. A message without a type counts as wrong too.
    if (reply->MessageType() != static_cast<std::uint8_t>(want)) {
      return MakeError(StrCat("answered ", DhcpMessageTypeName(reply->MessageType().value_or(0)),
                              " instead of ",
                              DhcpMessageTypeName(static_cast<std::uint8_t>(want))));
    }
    return *reply;
  }
  return MakeError(StrCat("no ", DhcpMessageTypeName(static_cast<std::uint8_t>(want)), " in 15 s"));
}

}  // namespace

Result<HeadsetLease> LeaseFromHostedNetwork(const std::string& station, const std::string& mac) {
  // The requests go to the broadcast address, which names no network, so the adapter's index has
  // to say where they arrive.
  auto hotspot = winnet::FindAdapter(kDefaultHotspotMatch);
  if (!hotspot.ok()) return hotspot.error();
  Dhcpv4Message discover;
  discover.op = kBootRequest;
  discover.htype = kEthernetHardwareType;
  discover.hlen = kEthernetAddressLength;
  discover.xid = std::random_device{}();
  discover.flags = 0x8000;  // the answer broadcast: the headset has no address yet
  int n = 0;
  // Each step of 3 skips two hex digits and a separator: in "2c-26-17-0a-0b-0c", i = 0 reads 2c
  // and i = 3 reads 26. The limit on n keeps a longer text from writing past six bytes; text that
  // is not hex makes std::stoi throw.
  for (std::size_t i = 0; i < mac.size() && n < 6; i += 3) {
    discover.chaddr[n++] = static_cast<std::uint8_t>(std::stoi(mac.substr(i, 2), nullptr, 16));
  }
  discover.SetOption(dhcp_option::kMessageType,
                     {static_cast<std::uint8_t>(DhcpMessageType::kDiscover)});
  discover.SetOption(55, {dhcp_option::kSubnetMask, dhcp_option::kRouter,
                          dhcp_option::kDomainNameServer, dhcp_option::kIpAddressLeaseTime});
  auto offer = Exchange(discover, hotspot->index, DhcpMessageType::kOffer);
  if (!offer.ok()) return Wrap(offer.error(), "DISCOVER");
  // Copying keeps the transaction id, the hardware address and the broadcast flag, so the server
  // can tie the REQUEST to its offer.
  Dhcpv4Message request = discover;
  request.SetOption(dhcp_option::kMessageType,
                    {static_cast<std::uint8_t>(DhcpMessageType::kRequest)});
  request.SetOption(dhcp_option::kRequestedIpAddress, {offer->yiaddr.begin(), offer->yiaddr.end()});
  if (auto server = offer->AddressOption(dhcp_option::kServerIdentifier)) {
    request.SetOption(dhcp_option::kServerIdentifier, {server->begin(), server->end()});
  }
  auto ack = Exchange(request, hotspot->index, DhcpMessageType::kAck);
  if (!ack.ok()) return Wrap(ack.error(), "REQUEST");

  HeadsetLease lease{.address = IpAddress::V4(ack->yiaddr).ToString(),
                     .mask = Dotted(ack->AddressOption(dhcp_option::kSubnetMask)),
                     .router = Dotted(ack->AddressOption(dhcp_option::kRouter)),
                     .dns = Dotted(ack->AddressOption(dhcp_option::kDomainNameServer))};
  // Four bytes, highest first: 00 00 0e 10 is 3600 seconds. With the option absent or of another
  // length, lease_seconds stays 0.
  if (const auto* t = ack->Option(dhcp_option::kIpAddressLeaseTime); t && t->size() == 4) {
    lease.lease_seconds = (*t)[0] << 24 | (*t)[1] << 16 | (*t)[2] << 8 | (*t)[3];
  }
  std::uint32_t mask = 0;
  if (auto m = ack->AddressOption(dhcp_option::kSubnetMask)) {
    mask = (*m)[0] << 24 | (*m)[1] << 16 | (*m)[2] << 8 | (*m)[3];
  }
  if (!win::sim::SetStationAddress(station,
                                   {.address = lease.address,
                                    .prefix_length = static_cast<std::uint8_t>(std::popcount(mask)),
                                    .gateway = lease.router})) {
    return MakeError("the station took no address");
  }
  return lease;
}

}  // namespace vx::wifi::e2e
