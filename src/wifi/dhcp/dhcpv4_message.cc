/*
 * Turns DHCPv4 packets into Dhcpv4Message values and back. The serve loop parses each datagram,
 * the server starts its answer from the request with NewReplyFromRequest and adds options, and
 * SerializeDhcpv4 writes the result. Parsing and writing use the same fixed offsets, so a change
 * to one must be made in the other. The functions keep no state between calls and can run on
 * several threads at once.
 */
#include "wifi/dhcp/dhcpv4_message.h"

#include <algorithm>
#include <cstring>

#include "base/strcat.h"

namespace vx::wifi {
namespace {

constexpr std::uint8_t kMagicCookie[4] = {99, 130, 83, 99};

// Assembles the bytes most significant first, whatever the host's own order. The cast keeps a
// first byte of 128 or more from being shifted into the sign bit of an int.
std::uint32_t Load32(const std::uint8_t* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | p[1] << 16 | p[2] << 8 | p[3];
}
std::uint16_t Load16(const std::uint8_t* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
void Put32(std::uint8_t* p, std::uint32_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 24);
  p[1] = static_cast<std::uint8_t>(v >> 16);
  p[2] = static_cast<std::uint8_t>(v >> 8);
  p[3] = static_cast<std::uint8_t>(v);
}
void Put16(std::uint8_t* p, std::uint16_t v) {
  p[0] = static_cast<std::uint8_t>(v >> 8);
  p[1] = static_cast<std::uint8_t>(v);
}

// The length comes from the array's type, so the caller must have N readable bytes at `from`.
template <std::size_t N>
void Copy(std::array<std::uint8_t, N>& to, const std::uint8_t* from) {
  std::memcpy(to.data(), from, N);
}

// An option's data in pieces of at most 255 bytes (RFC 3396), or one empty
// option.
void AppendOption(std::vector<std::uint8_t>& out, std::uint8_t code,
                  const std::vector<std::uint8_t>& data) {
  std::size_t at = 0;
  // The body runs once even for empty data, which gives a code and a length of 0. Data of 300
  // bytes becomes two options with the same code, of 255 and 45 bytes.
  do {
    const std::size_t n = std::min<std::size_t>(255, data.size() - at);
    out.push_back(code);
    out.push_back(static_cast<std::uint8_t>(n));
    out.insert(out.end(), data.begin() + static_cast<std::ptrdiff_t>(at),
               data.begin() + static_cast<std::ptrdiff_t>(at + n));
    at += n;
  } while (at < data.size());
}

}  // namespace

std::string DhcpMessageTypeName(std::uint8_t type) {
  switch (static_cast<DhcpMessageType>(type)) {
    case DhcpMessageType::kDiscover:
      return "DISCOVER";
    case DhcpMessageType::kOffer:
      return "OFFER";
    case DhcpMessageType::kRequest:
      return "REQUEST";
    case DhcpMessageType::kDecline:
      return "DECLINE";
    case DhcpMessageType::kAck:
      return "ACK";
    case DhcpMessageType::kNak:
      return "NAK";
    case DhcpMessageType::kRelease:
      return "RELEASE";
    case DhcpMessageType::kInform:
      return "INFORM";
  }
  // Reached for 0 and for values above 8, since the cases cover 1 to 8: a type of 9 reads
  // UNKNOWN(9).
  return StrCat("UNKNOWN(", static_cast<int>(type), ")");
}

// Null means absent, while an option sent with no data gives a pointer to an empty vector. The
// pointer refers into this message and must not outlive it or the option's removal.
const std::vector<std::uint8_t>* Dhcpv4Message::Option(std::uint8_t code) const {
  auto it = options.find(code);
  return it == options.end() ? nullptr : &it->second;
}

std::optional<std::uint8_t> Dhcpv4Message::MessageType() const {
  const auto* data = Option(dhcp_option::kMessageType);
  if (data == nullptr || data->size() != 1) return std::nullopt;
  return (*data)[0];
}

std::optional<Ipv4Bytes> Dhcpv4Message::AddressOption(std::uint8_t code) const {
  const auto* data = Option(code);
  if (data == nullptr || data->size() != 4) return std::nullopt;
  return Ipv4Bytes{(*data)[0], (*data)[1], (*data)[2], (*data)[3]};
}

// Checks the framing only. Whether op, the hardware type and the address length make sense is left
// to the request handler.
Result<Dhcpv4Message> ParseDhcpv4(std::span<const std::uint8_t> bytes) {
  // With 240 bytes present, the cookie and each fixed offset read below lie inside the buffer: the
  // last field starts at 108 and ends at 236, where the cookie begins.
  if (bytes.size() < kDhcpMinimumSize) {
    return MakeError("dhcp_short", StrCat("DHCPv4 message too short: ", bytes.size(), " bytes"));
  }
  const std::uint8_t* p = bytes.data();
  if (std::memcmp(p + kDhcpHeaderSize, kMagicCookie, 4) != 0) {
    return MakeError("dhcp_cookie", "DHCPv4 magic cookie missing");
  }
  Dhcpv4Message m;
  m.op = p[0];
  m.htype = p[1];
  m.hlen = p[2];
  m.hops = p[3];
  m.xid = Load32(p + 4);
  m.secs = Load16(p + 8);
  m.flags = Load16(p + 10);
  Copy(m.ciaddr, p + 12);
  Copy(m.yiaddr, p + 16);
  Copy(m.siaddr, p + 20);
  Copy(m.giaddr, p + 24);
  Copy(m.chaddr, p + 28);
  Copy(m.sname, p + 44);
  Copy(m.file, p + 108);

  std::size_t at = kDhcpMinimumSize;
  for (;;) {
    // End is required, so a packet that stops right after the cookie is refused as well.
    if (at >= bytes.size()) return MakeError("dhcp_no_end", "DHCPv4 options end without End");
    const std::uint8_t code = bytes[at++];
    // Pad and End are single bytes with no length after them, so both are handled before a length
    // is read.
    if (code == dhcp_option::kPad) continue;
    if (code == dhcp_option::kEnd) break;
    if (at >= bytes.size()) {
      return MakeError("dhcp_option_bounds", StrCat("DHCPv4 option ", code, " has no length"));
    }
    const std::size_t len = bytes[at++];
    // Compared with what is left, so the sum of offset and length is never needed to test the
    // bounds. With 5 bytes left, a length of 6 is refused and one of 5 passes.
    if (len > bytes.size() - at) {
      return MakeError("dhcp_option_bounds",
                       StrCat("DHCPv4 option ", code, " runs past the end (", len, " bytes)"));
    }
    // Creates the entry even when the length is 0, so an empty option still counts as present; a
    // repeated code appends to what is there.
    auto& data = m.options[code];
    data.insert(data.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                bytes.begin() + static_cast<std::ptrdiff_t>(at + len));
    at += len;
  }
  return m;
}

std::vector<std::uint8_t> SerializeDhcpv4(const Dhcpv4Message& m) {
  // The vector may move its storage once options are appended, so `p` is used only for the fixed
  // part.
  std::vector<std::uint8_t> out(kDhcpMinimumSize, 0);
  std::uint8_t* p = out.data();
  p[0] = m.op;
  p[1] = m.htype;
  p[2] = m.hlen;
  p[3] = m.hops;
  Put32(p + 4, m.xid);
  Put16(p + 8, m.secs);
  Put16(p + 10, m.flags);
  std::memcpy(p + 12, m.ciaddr.data(), 4);
  std::memcpy(p + 16, m.yiaddr.data(), 4);
  std::memcpy(p + 20, m.siaddr.data(), 4);
  std::memcpy(p + 24, m.giaddr.data(), 4);
  std::memcpy(p + 28, m.chaddr.data(), 16);
  std::memcpy(p + 44, m.sname.data(), 64);
  std::memcpy(p + 108, m.file.data(), 128);
  std::memcpy(p + kDhcpHeaderSize, kMagicCookie, 4);
  // Ascending codes (the map's order), with the relay agent's last: a relay
  // expects to find its own information after everything else.
  for (const auto& [code, data] : m.options) {
    // Pad and End cannot carry a length, and an End written here would make the receiver stop
    // before the remaining options.
    if (code == dhcp_option::kPad || code == dhcp_option::kEnd ||
        code == dhcp_option::kRelayAgentInformation) {
      continue;
    }
    AppendOption(out, code, data);
  }
  if (const auto* relay = m.Option(dhcp_option::kRelayAgentInformation)) {
    AppendOption(out, dhcp_option::kRelayAgentInformation, *relay);
  }
  out.push_back(dhcp_option::kEnd);
  // A NAK with nothing copied from the request takes 240 + 3 + 6 + 1 = 250 bytes and gets 50 bytes
  // of Pad. They follow End, where ParseDhcpv4 has stopped reading.
  if (out.size() < kDhcpPaddedSize) out.resize(kDhcpPaddedSize, dhcp_option::kPad);
  return out;
}

// Fields not copied stay zero, among them ciaddr and yiaddr. The caller still has to set the
// message type and, for an OFFER or ACK, the address.
Dhcpv4Message NewReplyFromRequest(const Dhcpv4Message& request) {
  Dhcpv4Message reply;
  reply.op = kBootReply;
  reply.htype = request.htype;
  reply.hlen = request.hlen;
  reply.xid = request.xid;
  reply.flags = request.flags;
  reply.giaddr = request.giaddr;
  reply.chaddr = request.chaddr;
  for (std::uint8_t code : {dhcp_option::kRelayAgentInformation, dhcp_option::kClientIdentifier}) {
    if (const auto* data = request.Option(code)) reply.SetOption(code, *data);
  }
  return reply;
}

}  // namespace vx::wifi
