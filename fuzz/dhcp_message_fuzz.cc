// DHCPv4 messages as a device on the hotspot may send them: whatever
// ParseDhcpv4 accepts must serialise to bytes that parse back to the same
// fields and options (RFC 3396 joining, the relay agent's option moved
// last, empty options kept), and serialising that again must give the same
// bytes. The replies built from such a request (NewReplyFromRequest, and
// BuildDhcpReply's OFFER/ACK, which add the network's options and the lease
// times) must serialise and parse too, and copy from the request exactly
// what their comments say. MacText and RequestedIp are read off every
// message that parses.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "fuzz_check.h"
#include "wifi/dhcp/dhcp_network.h"
#include "wifi/dhcp/dhcp_server.h"
#include "wifi/dhcp/dhcpv4_message.h"

namespace {

using namespace vx::wifi;

using vx::fuzz::Fail;

bool SameFields(const Dhcpv4Message& a, const Dhcpv4Message& b) {
  return a.op == b.op && a.htype == b.htype && a.hlen == b.hlen && a.hops == b.hops &&
         a.xid == b.xid && a.secs == b.secs && a.flags == b.flags && a.ciaddr == b.ciaddr &&
         a.yiaddr == b.yiaddr && a.siaddr == b.siaddr && a.giaddr == b.giaddr &&
         a.chaddr == b.chaddr && a.sname == b.sname && a.file == b.file;
}

// The serialised form as SerializeDhcpv4's comment states it: header and
// cookie, options in ascending codes with 82 last, each piece at most 255
// bytes (one empty piece for an empty option), End, then only Pad, 300
// bytes at least.
void CheckWireForm(const std::vector<std::uint8_t>& out) {
  FUZZ_CHECK(out.size() >= kDhcpPaddedSize);
  FUZZ_CHECK(out[236] == 99 && out[237] == 130 && out[238] == 83 && out[239] == 99);
  std::size_t at = kDhcpMinimumSize;
  int last_code = -1;
  bool relay_seen = false;
  for (;;) {
    FUZZ_CHECK(at < out.size());
    const std::uint8_t code = out[at++];
    FUZZ_CHECK(code != dhcp_option::kPad);  // no Pad before End
    if (code == dhcp_option::kEnd) break;
    FUZZ_CHECK(!relay_seen || code == dhcp_option::kRelayAgentInformation);
    if (code == dhcp_option::kRelayAgentInformation) {
      relay_seen = true;
    } else {
      FUZZ_CHECK(static_cast<int>(code) >= last_code);
      last_code = code;
    }
    FUZZ_CHECK(at < out.size());
    const std::size_t len = out[at++];
    FUZZ_CHECK(len <= out.size() - at);
    at += len;
  }
  for (; at < out.size(); ++at) FUZZ_CHECK(out[at] == dhcp_option::kPad);
}

// Serialises, checks the wire form, parses back: the same message.
Dhcpv4Message RoundTrip(const Dhcpv4Message& m) {
  const std::vector<std::uint8_t> bytes = SerializeDhcpv4(m);
  CheckWireForm(bytes);
  auto again = ParseDhcpv4(bytes);
  if (!again.ok()) Fail(("serialised message does not parse: " + again.error().text()).c_str());
  FUZZ_CHECK(SameFields(m, *again));
  FUZZ_CHECK(m.options == again->options);
  FUZZ_CHECK(SerializeDhcpv4(*again) == bytes);
  return std::move(*again);
}

std::vector<std::uint8_t> Be32(std::uint64_t v) {
  return {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
          static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
}

void CheckCopiedFromRequest(const Dhcpv4Message& request, const Dhcpv4Message& reply) {
  FUZZ_CHECK(reply.op == kBootReply);
  FUZZ_CHECK(reply.htype == request.htype && reply.hlen == request.hlen);
  FUZZ_CHECK(reply.xid == request.xid && reply.flags == request.flags);
  FUZZ_CHECK(reply.giaddr == request.giaddr && reply.chaddr == request.chaddr);
  FUZZ_CHECK(reply.hops == 0 && reply.secs == 0);
  FUZZ_CHECK(reply.ciaddr == Ipv4Bytes{} && reply.siaddr == Ipv4Bytes{});
  for (std::uint8_t code : {dhcp_option::kRelayAgentInformation, dhcp_option::kClientIdentifier}) {
    const auto* want = request.Option(code);
    const auto* got = reply.Option(code);
    FUZZ_CHECK((want == nullptr) == (got == nullptr));
    if (want != nullptr) FUZZ_CHECK(*want == *got);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto parsed = ParseDhcpv4(std::span(data, size));
  if (!parsed.ok()) {
    FUZZ_CHECK(!parsed.error().text().empty());
    return 0;
  }
  const Dhcpv4Message& m = *parsed;
  // Parsing reads the fixed header as it lies.
  FUZZ_CHECK(m.op == data[0] && m.htype == data[1] && m.hlen == data[2] && m.hops == data[3]);
  FUZZ_CHECK(m.options.count(dhcp_option::kPad) == 0 && m.options.count(dhcp_option::kEnd) == 0);

  const Dhcpv4Message back = RoundTrip(m);

  // What the server reads off a request.
  (void)DhcpMessageTypeName(m.MessageType().value_or(0));
  const std::string mac = MacText(m);
  const std::size_t n = std::min<std::size_t>(m.hlen, 16);
  FUZZ_CHECK(mac.size() == (n == 0 ? 0 : 3 * n - 1));
  const auto requested = RequestedIp(m);
  if (requested) FUZZ_CHECK(*requested != Ipv4Bytes{});
  if (const auto* opt50 = m.Option(dhcp_option::kRequestedIpAddress);
      opt50 != nullptr && opt50->size() != 4) {
    FUZZ_CHECK(!requested);  // not an address: none, whatever ciaddr holds
  }

  const Dhcpv4Message reply = NewReplyFromRequest(m);
  CheckCopiedFromRequest(m, reply);
  CheckCopiedFromRequest(m, RoundTrip(reply));

  // The server's OFFER/ACK for an address and lease time taken from the
  // message itself (its yiaddr and xid), so the fuzzer steers both.
  const DhcpNetwork network;
  const std::int64_t seconds = static_cast<std::int32_t>(m.xid) * std::int64_t{3};
  for (DhcpMessageType type :
       {DhcpMessageType::kOffer, DhcpMessageType::kAck, DhcpMessageType::kNak}) {
    auto built = BuildDhcpReply(m, type, m.yiaddr, network, std::chrono::seconds(seconds));
    if (type == DhcpMessageType::kNak) {
      FUZZ_CHECK(!built.ok());
      continue;
    }
    FUZZ_CHECK(built.ok());
    const Dhcpv4Message r = RoundTrip(*built);
    CheckCopiedFromRequest(m, r);
    FUZZ_CHECK(r.yiaddr == m.yiaddr);
    FUZZ_CHECK(r.MessageType() == static_cast<std::uint8_t>(type));
    FUZZ_CHECK(r.AddressOption(dhcp_option::kServerIdentifier) == network.server_ip);
    FUZZ_CHECK(r.AddressOption(dhcp_option::kSubnetMask) == network.mask);
    FUZZ_CHECK(r.AddressOption(dhcp_option::kRouter) == network.router);
    FUZZ_CHECK(r.AddressOption(dhcp_option::kDomainNameServer) == network.dns);
    const std::uint64_t lease =
        seconds < 1 ? 1 : (seconds > 0xFFFFFFFE ? 0xFFFFFFFE : static_cast<std::uint64_t>(seconds));
    FUZZ_CHECK(*r.Option(dhcp_option::kIpAddressLeaseTime) == Be32(lease));
    FUZZ_CHECK(*r.Option(dhcp_option::kRenewalTime) == Be32(lease / 2));
    FUZZ_CHECK(*r.Option(dhcp_option::kRebindingTime) == Be32(lease * 7 / 8));
    // Nothing of the request's options but 82 and 61 reaches the reply.
    for (const auto& [code, value] : r.options) {
      (void)value;
      FUZZ_CHECK(code == dhcp_option::kRelayAgentInformation ||
                 code == dhcp_option::kClientIdentifier || code == dhcp_option::kMessageType ||
                 code == dhcp_option::kSubnetMask || code == dhcp_option::kRouter ||
                 code == dhcp_option::kDomainNameServer ||
                 code == dhcp_option::kIpAddressLeaseTime || code == dhcp_option::kRenewalTime ||
                 code == dhcp_option::kRebindingTime || code == dhcp_option::kServerIdentifier);
    }
  }
  (void)back;
  return 0;
}
